// Start: the configuration, the client and the anonymous identity, then the screen of the
// address the browser opened.
import { render } from 'preact';
import { useEffect, useState } from 'preact/hooks';
import './theme.css';
import './app.css';
import './photos/photos.css';
import { AppContext, type AppContextValue } from './app_context';
import { Backend } from './backend/backend';
import { loadConfig } from './config';
import { currentRoute, onRouteChange, type Route } from './router';
import { AccountScreen } from './screens/AccountScreen';
import { GroupScreen } from './screens/GroupScreen';
import { HomeScreen } from './screens/HomeScreen';
import { InviteScreen } from './screens/InviteScreen';
import { JoinScreen } from './screens/JoinScreen';
import { NotFoundScreen } from './screens/NotFoundScreen';
import { PhotosScreen } from './screens/PhotosScreen';
import { PickerScreen } from './screens/PickerScreen';
import { RequestScreen } from './screens/RequestScreen';
import { ViewerScreen } from './screens/ViewerScreen';
import { Store } from './state';
import { texts } from './texts';
import { Button, Messages, Progress } from './ui';

function Screen({ route }: { route: Route }) {
  switch (route.screen) {
    case 'home':
      return <HomeScreen />;
    case 'join':
      return <JoinScreen key={route.code} code={route.code} memberId={route.memberId} requestId={route.requestId} />;
    case 'invite':
      return <InviteScreen key={route.token} token={route.token} tokenHash={route.tokenHash} requestId={route.requestId} />;
    case 'group':
      return <GroupScreen key={route.groupId} groupId={route.groupId} requestId={route.requestId} />;
    case 'photos':
      return <PhotosScreen key={route.groupId} groupId={route.groupId} />;
    case 'viewer':
      return <ViewerScreen key={route.groupId} groupId={route.groupId} storagePath={route.storagePath} />;
    case 'request':
      return <RequestScreen key={route.requestId} requestId={route.requestId} />;
    case 'picker':
      return <PickerScreen key={route.requestId} requestId={route.requestId} />;
    case 'account':
      return <AccountScreen />;
    default:
      return <NotFoundScreen />;
  }
}

function App() {
  const [app, setApp] = useState<AppContextValue | null>(null);
  const [failed, setFailed] = useState<string | null>(null);
  const [route, setRoute] = useState<Route>(currentRoute());
  const [attempt, setAttempt] = useState(0);

  useEffect(() => onRouteChange(setRoute), []);
  useEffect(() => {
    let alive = true;
    setFailed(null);
    (async () => {
      let config;
      try {
        config = await loadConfig(__BASE_PATH__);
      } catch {
        if (alive) setFailed(texts.configError);
        return;
      }
      const store = new Store(new Backend(config));
      try {
        await store.start();
      } catch {
        if (alive) setFailed(texts.networkError);
        return;
      }
      if (alive) setApp({ store, config });
    })();
    return () => void (alive = false);
  }, [attempt]);

  if (failed) {
    return (
      <div class="centre column">
        <p>{failed}</p>
        <Button kind="filled" label={texts.retry} onClick={() => setAttempt((a) => a + 1)} />
      </div>
    );
  }
  if (!app) return <Progress />;
  return (
    <AppContext.Provider value={app}>
      <Screen route={route} />
      <Messages />
    </AppContext.Provider>
  );
}

const root = document.getElementById('app')!;
root.textContent = '';
render(<App />, root);
