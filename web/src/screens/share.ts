// "Del bilder og video": a share request of the group, then its picker. The group's requests
// and its photos both offer it.
import { useState } from 'preact/hooks';
import { useApp } from '../app_context';
import { navigate } from '../router';
import { texts } from '../texts';
import { showMessage, useAlive } from '../ui';

export function useShareWithoutRequest(groupId: string): { sharing: boolean; share: () => Promise<void> } {
  const { store } = useApp();
  const alive = useAlive();
  const [sharing, setSharing] = useState(false);
  const share = async () => {
    setSharing(true);
    try {
      const request = await store.createShareRequest(groupId);
      if (request && alive.current) navigate(`/r/${request.id}/svar`);
    } catch {
      if (alive.current) showMessage(texts.networkError);
    } finally {
      if (alive.current) setSharing(false);
    }
  };
  return { sharing, share };
}
