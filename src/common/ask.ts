import { ask } from '../bridge/bridge';
import type { OneDialog } from './one-dialog';

/**
 * A yes/no question of the warning kind; a failing dialog counts as "No", and
 * so does a question asked while another dialog of the page is open.
 */
export async function confirmWarning(oneDialog: OneDialog, message: string, title: string): Promise<boolean> {
  try {
    return (await oneDialog(() => ask(message, { title, kind: 'warning' }))) === true;
  } catch {
    return false;
  }
}
