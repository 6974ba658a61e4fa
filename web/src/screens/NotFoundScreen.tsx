import { texts } from '../texts';
import { AppBar, Wordmark } from '../ui';
import { DeadLink } from './links';

export function NotFoundScreen() {
  return (
    <>
      <AppBar title={<Wordmark />} />
      <DeadLink text={texts.noGroupForLink} />
    </>
  );
}
