import { ask } from '../bridge/bridge';

/** A yes/no question of the warning kind; a failing dialog counts as "No". */
export async function confirmWarning(message: string, title: string): Promise<boolean> {
  try {
    return (await ask(message, { title, kind: 'warning' })) === true;
  } catch {
    return false;
  }
}
