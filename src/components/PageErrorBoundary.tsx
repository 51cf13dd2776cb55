import { Component, type ErrorInfo, type ReactNode } from 'react';

export interface PageErrorBoundaryProps {
  children: ReactNode;
  /** Starts the page afresh; the window's reload by default. */
  onReload?: () => void;
}

interface State {
  error: Error | null;
}

const reloadWindow = () => window.location.reload();

/**
 * Whatever still throws while the page draws would leave the window empty
 * until a restart: a short message with a way back shows instead. Everything
 * the user made is in the library database and comes back with the reload.
 */
export default class PageErrorBoundary extends Component<PageErrorBoundaryProps, State> {
  state: State = { error: null };

  static getDerivedStateFromError(error: unknown): State {
    return { error: error instanceof Error ? error : new Error(String(error)) };
  }

  componentDidCatch(error: unknown, info: ErrorInfo) {
    console.error('The page stopped:', error, info.componentStack);
  }

  render() {
    const { error } = this.state;
    if (!error) return this.props.children;
    return (
      <div className="page-error" role="alert">
        <strong>Something went wrong</strong>
        <p>The page stopped on an error. Your library is safe; reload the page to go on.</p>
        <p className="page-error-detail">{error.message}</p>
        <button type="button" className="btn btn-primary" onClick={this.props.onReload ?? reloadWindow}>
          Reload
        </button>
      </div>
    );
  }
}
