import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import App from './App';
import PageErrorBoundary from './components/PageErrorBoundary';
import './styles.css';

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <PageErrorBoundary>
      <App />
    </PageErrorBoundary>
  </StrictMode>,
);
