// The name the others see on what this browser shares; nothing else of the account lives here.
import { useState } from 'preact/hooks';
import { useApp } from '../app_context';
import { goBack } from '../router';
import { texts } from '../texts';
import { AppBar, PageBody, showMessage, useAlive, useEscape } from '../ui';
import { InstallAppLink } from './HomeScreen';

export function AccountScreen() {
  const { store } = useApp();
  const alive = useAlive();
  const [name, setName] = useState(store.userName);
  const [saving, setSaving] = useState(false);
  useEscape(() => goBack('/'));
  const save = async (event: Event) => {
    event.preventDefault();
    if (name.trim() === '' || saving) return;
    setSaving(true);
    try {
      await store.setDisplayName(name);
      if (alive.current) showMessage(texts.saved);
    } catch {
      if (alive.current) showMessage(texts.networkError);
    } finally {
      if (alive.current) setSaving(false);
    }
  };
  return (
    <>
      <AppBar title={texts.account} back="/" />
      <PageBody maxWidth={480}>
        <form class="form" onSubmit={save}>
          <label class="field">
            <span class="field-label">{texts.displayName}</span>
            <input type="text" name="name" autocomplete="nickname" maxLength={80} value={name}
              onInput={(e) => setName((e.target as HTMLInputElement).value)} aria-describedby="name-hint" />
            <span class="field-hint" id="name-hint">{texts.displayNameHint}</span>
          </label>
          <button type="submit" class="button filled" disabled={saving || name.trim() === ''} aria-busy={saving ? 'true' : undefined}>
            {texts.save}
          </button>
        </form>
        <InstallAppLink dismissible={false} />
      </PageBody>
    </>
  );
}
