import { createContext } from 'preact';
import { useContext, useEffect, useReducer } from 'preact/hooks';
import type { AppConfig } from './config';
import type { Store } from './state';

export interface AppContextValue {
  store: Store;
  config: AppConfig;
}

export const AppContext = createContext<AppContextValue | null>(null);

// The store and configuration, re-rendering the caller on every change of the store.
export function useApp(): AppContextValue {
  const app = useContext(AppContext);
  if (!app) throw new Error('useApp outside the app');
  const [, rerender] = useReducer((x: number, _: void) => x + 1, 0);
  useEffect(() => app.store.subscribe(() => rerender()), [app.store]);
  return app;
}
