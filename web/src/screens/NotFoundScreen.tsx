import { navigate } from '../router';
import { texts } from '../texts';
import { AppBar, Button, Icon, Wordmark } from '../ui';

export function NotFoundScreen() {
  return (
    <>
      <AppBar title={<Wordmark />} />
      <main class="centre column">
        <Icon name="linkOff" size={64} class="muted" />
        <p class="centred">{texts.noGroupForLink}</p>
        <Button kind="text" label={texts.toHome} onClick={() => navigate('/', { replace: true })} />
      </main>
    </>
  );
}
