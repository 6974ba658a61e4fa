// Shared display elements: the app bar, buttons, icons, avatar, criteria chips, the snack-bar
// messenger and the brand marks. Data from other people is only ever a text child here.
import type { ComponentChildren, JSX } from 'preact';
import { useEffect, useReducer, useRef, useState } from 'preact/hooks';
import type { PhotoRequest, ResponseStatus } from './backend/records';
import { avatarLetter, formatTimeCriterion, placeText } from './format';
import { goBack } from './router';
import { texts } from './texts';

// Material icons as paths (24 × 24), so the page needs no icon font.
const iconPaths = {
  back: 'M20 11H7.83l5.59-5.59L12 4l-8 8 8 8 1.41-1.41L7.83 13H20v-2z',
  chevron: 'M10 6 8.59 7.41 13.17 12l-4.58 4.59L10 18l6-6z',
  check: 'M9 16.17 4.83 12l-1.42 1.41L9 19 21 7l-1.41-1.41z',
  linkOff:
    'M17 7h-4v1.9h4c1.71 0 3.1 1.39 3.1 3.1 0 1.43-.98 2.63-2.31 2.98l1.46 1.46C20.88 15.61 22 13.95 22 12c0-2.76-2.24-5-5-5zm-1 4h-2.19l2 2H16zM2 4.27l3.11 3.11A4.991 4.991 0 0 0 2 12c0 2.76 2.24 5 5 5h4v-1.9H7c-1.71 0-3.1-1.39-3.1-3.1 0-1.59 1.21-2.9 2.76-3.07L8.73 11H8v2h2.73L13 15.27V17h1.73l4.01 4L20 19.74 3.27 3 2 4.27z',
  upload: 'M19.35 10.04A7.49 7.49 0 0 0 12 4C9.11 4 6.6 5.64 5.35 8.04A5.994 5.994 0 0 0 0 14c0 3.31 2.69 6 6 6h13c2.76 0 5-2.24 5-5 0-2.64-2.05-4.78-4.65-4.96zM14 13v4h-4v-4H7l5-5 5 5h-3z',
  addPhoto:
    'M19 7v2.99s-1.99.01-2 0V7h-3s.01-1.99 0-2h3V2h2v3h3v2h-3zm-3 4V8h-3V5H5c-1.1 0-2 .9-2 2v12c0 1.1.9 2 2 2h12c1.1 0 2-.9 2-2v-8h-3zM5 19l3-4 2 3 3-4 4 5H5z',
  close: 'M19 6.41 17.59 5 12 10.59 6.41 5 5 6.41 10.59 12 5 17.59 6.41 19 12 13.41 17.59 19 19 17.59 13.41 12z',
  person: 'M12 12c2.21 0 4-1.79 4-4s-1.79-4-4-4-4 1.79-4 4 1.79 4 4 4zm0 2c-2.67 0-8 1.34-8 4v2h16v-2c0-2.66-5.33-4-8-4z',
  image: 'M21 19V5c0-1.1-.9-2-2-2H5c-1.1 0-2 .9-2 2v14c0 1.1.9 2 2 2h14c1.1 0 2-.9 2-2zM8.5 13.5l2.5 3.01L14.5 12l4.5 6H5l3.5-4.5z',
  video: 'M17 10.5V7c0-.55-.45-1-1-1H4c-.55 0-1 .45-1 1v10c0 .55.45 1 1 1h12c.55 0 1-.45 1-1v-3.5l4 4v-11l-4 4z',
  schedule:
    'M11.99 2C6.47 2 2 6.48 2 12s4.47 10 9.99 10C17.52 22 22 17.52 22 12S17.52 2 11.99 2zM12 20c-4.42 0-8-3.58-8-8s3.58-8 8-8 8 3.58 8 8-3.58 8-8 8zm.5-13H11v6l5.25 3.15.75-1.23-4.5-2.67z',
  place:
    'M12 2C8.13 2 5 5.13 5 9c0 5.25 7 13 7 13s7-7.75 7-13c0-3.87-3.13-7-7-7zm0 9.5a2.5 2.5 0 0 1 0-5 2.5 2.5 0 0 1 0 5z',
  lock: 'M18 8h-1V6c0-2.76-2.24-5-5-5S7 3.24 7 6v2H6c-1.1 0-2 .9-2 2v10c0 1.1.9 2 2 2h12c1.1 0 2-.9 2-2V10c0-1.1-.9-2-2-2zm-6 9c-1.1 0-2-.9-2-2s.9-2 2-2 2 .9 2 2-.9 2-2 2zm3.1-9H8.9V6c0-1.71 1.39-3.1 3.1-3.1s3.1 1.39 3.1 3.1v2z',
  hourglass: 'M6 2v6h.01L6 8.01 10 12l-4 4 .01.01H6V22h12v-5.99h-.01L18 16l-4-4 4-3.99-.01-.01H18V2H6zm10 14.5V20H8v-3.5l4-4 4 4zm-4-5-4-4V4h8v3.5l-4 4z',
  checkCircle: 'M12 2C6.48 2 2 6.48 2 12s4.48 10 10 10 10-4.48 10-10S17.52 2 12 2zm-2 15-5-5 1.41-1.41L10 14.17l7.59-7.59L19 8l-9 9z',
  noPhoto:
    'M10.94 8.12 7.48 4.66 9 3h6l1.83 2H20c1.1 0 2 .9 2 2v12c0 .05-.01.1-.02.16L20 17.17V7h-4.05l-1.83-2H9.88l-.97 1.07-1.42-1.42zM20.49 23.31 18.17 21H4c-1.1 0-2-.9-2-2V7c0-.59.27-1.12.68-1.49l-2-2L2.1 2.1l19.8 19.8-1.41 1.41zM9.19 12.02a3 3 0 0 0 2.79 2.79l-2.79-2.79zM16.17 19l-1.77-1.77A5.002 5.002 0 0 1 7.76 10.6L4.17 7H4v12h12.17z',
  account: 'M12 2C6.48 2 2 6.48 2 12s4.48 10 10 10 10-4.48 10-10S17.52 2 12 2zm0 3c1.66 0 3 1.34 3 3s-1.34 3-3 3-3-1.34-3-3 1.34-3 3-3zm0 14.2a7.2 7.2 0 0 1-6-3.22c.03-1.99 4-3.08 6-3.08 1.99 0 5.97 1.09 6 3.08a7.2 7.2 0 0 1-6 3.22z',
  desktop: 'M21 2H3c-1.1 0-2 .9-2 2v12c0 1.1.9 2 2 2h7v2H8v2h8v-2h-2v-2h7c1.1 0 2-.9 2-2V4c0-1.1-.9-2-2-2zm0 14H3V4h18v12z',
  group: 'M16 11c1.66 0 2.99-1.34 2.99-3S17.66 5 16 5c-1.66 0-3 1.34-3 3s1.34 3 3 3zm-8 0c1.66 0 2.99-1.34 2.99-3S9.66 5 8 5C6.34 5 5 6.34 5 8s1.34 3 3 3zm0 2c-2.33 0-7 1.17-7 3.5V19h14v-2.5c0-2.33-4.67-3.5-7-3.5zm8 0c-.29 0-.62.02-.97.05 1.16.84 1.97 1.97 1.97 3.45V19h6v-2.5c0-2.33-4.67-3.5-7-3.5z',
  download: 'M19 9h-4V3H9v6H5l7 7 7-7zM5 18v2h14v-2H5z',
  info: 'M11 7h2v2h-2zm0 4h2v6h-2zm1-9C6.48 2 2 6.48 2 12s4.48 10 10 10 10-4.48 10-10S17.52 2 12 2zm0 18c-4.41 0-8-3.59-8-8s3.59-8 8-8 8 3.59 8 8-3.59 8-8 8z',
  delete: 'M6 19c0 1.1.9 2 2 2h8c1.1 0 2-.9 2-2V7H6v12zM19 4h-3.5l-1-1h-5l-1 1H5v2h14V4z',
  chevronLeft: 'M15.41 7.41 14 6l-6 6 6 6 1.41-1.41L10.83 12z',
} as const;
export type IconName = keyof typeof iconPaths;

export function Icon({ name, size = 24, class: className }: { name: IconName; size?: number; class?: string }) {
  return (
    <svg class={`icon ${className ?? ''}`} width={size} height={size} viewBox="0 0 24 24" aria-hidden="true" focusable="false">
      <path d={iconPaths[name]} fill="currentColor" />
    </svg>
  );
}

// `back`: the screen to go back to when there is no history of ours, or what leaving does.
export function AppBar({ title, back, actions }: { title: ComponentChildren; back?: string | (() => void) | false; actions?: ComponentChildren }) {
  return (
    <header class="app-bar">
      {back !== undefined && back !== false && (
        <button type="button" class="icon-button" aria-label={texts.back} title={texts.back} onClick={() => (typeof back === 'function' ? back() : goBack(back))}>
          <Icon name="back" />
        </button>
      )}
      <h1 class="app-bar-title">{title}</h1>
      {actions}
    </header>
  );
}

export function Wordmark() {
  return (
    <span class="wordmark">
      Pict<span class="wordmark-brand">ally</span>
    </span>
  );
}

// The three-print illustration of the brand, drawn with CSS.
export function PrintStack({ size = 110 }: { size?: number }) {
  return (
    <div class="print-stack" style={{ width: `${size}px`, height: `${size}px` }} aria-hidden="true">
      <span class="print print-1" />
      <span class="print print-2" />
      <span class="print print-3" />
    </div>
  );
}

export function GradientCta(props: { icon: IconName; label: string; onClick?: () => void; expand?: boolean; busy?: boolean }) {
  return (
    <button
      type="button"
      class={`cta ${props.expand ? 'expand' : ''}`}
      disabled={!props.onClick || props.busy}
      aria-busy={props.busy ? 'true' : undefined}
      onClick={props.onClick}
    >
      {props.busy ? <span class="spinner small" aria-hidden="true" /> : <Icon name={props.icon} />}
      <span>{props.label}</span>
    </button>
  );
}

export function Button(props: {
  kind?: 'filled' | 'outlined' | 'text' | 'tonal';
  icon?: IconName;
  label: string;
  onClick?: () => void;
  disabled?: boolean;
  href?: string;
  class?: string;
}) {
  const className = `button ${props.kind ?? 'filled'} ${props.class ?? ''}`;
  const content = (
    <>
      {props.icon && <Icon name={props.icon} size={20} />}
      <span>{props.label}</span>
    </>
  );
  if (props.href) {
    return (
      <a class={className} href={props.href} rel="noopener noreferrer">
        {content}
      </a>
    );
  }
  return (
    <button type="button" class={className} disabled={props.disabled || !props.onClick} onClick={props.onClick}>
      {content}
    </button>
  );
}

export function MemberAvatar({ name, claimed }: { name: string; claimed: boolean }) {
  return (
    <span class={`avatar ${claimed ? 'claimed' : ''}`} aria-hidden="true">
      {avatarLetter(name)}
    </span>
  );
}

export function CriteriaChips({ request, targetNames }: { request: PhotoRequest; targetNames?: string[] | null }) {
  const chips: [IconName, string][] = [];
  if (request.timeStart && request.timeEnd) chips.push(['schedule', formatTimeCriterion(request.timeStart, request.timeEnd)]);
  const place = placeText(request);
  if (place) chips.push(['place', place]);
  if (targetNames && targetNames.length > 0) chips.push(['person', targetNames.join(', ')]);
  if (chips.length === 0) return null;
  return (
    <ul class="chips">
      {chips.map(([icon, text]) => (
        <li class="chip" key={icon}>
          <Icon name={icon} size={16} />
          <span>{text}</span>
        </li>
      ))}
    </ul>
  );
}

export function StatusIcon({ status }: { status: ResponseStatus }) {
  if (status === 'photos') return <Icon name="checkCircle" size={20} class="status-photos" />;
  if (status === 'noPhotos') return <Icon name="noPhoto" size={20} class="status-none" />;
  return <Icon name="hourglass" size={20} class="status-pending" />;
}

export function Progress({ label }: { label?: string }) {
  return (
    <div class="centre" role="status" aria-live="polite">
      <span class="spinner" aria-hidden="true" />
      <span class="visually-hidden">{label ?? texts.loading}</span>
    </div>
  );
}

export function PageBody({ children, maxWidth = 640 }: { children: ComponentChildren; maxWidth?: number }) {
  return (
    <main class="page-body" style={{ maxWidth: `${maxWidth}px` }}>
      {children}
    </main>
  );
}

// --- Messages ---

interface Message {
  id: number;
  text: string;
  action?: { label: string; run: () => void };
}
let messages: Message[] = [];
let nextMessage = 1;
const messageListeners = new Set<() => void>();

export function showMessage(text: string, ms = 4000, action?: Message['action']): void {
  const message = { id: nextMessage++, text, action };
  messages = [...messages.slice(-2), message];
  messageListeners.forEach((l) => l());
  setTimeout(() => {
    messages = messages.filter((m) => m.id !== message.id);
    messageListeners.forEach((l) => l());
  }, ms);
}

export function Messages() {
  const [, rerender] = useReducer((x: number, _: void) => x + 1, 0);
  useEffect(() => {
    const listener = () => rerender();
    messageListeners.add(listener);
    return () => void messageListeners.delete(listener);
  }, []);
  return (
    <div class="snackbars" role="status" aria-live="polite">
      {messages.map((m) => (
        <div class="snackbar" key={m.id}>
          <span>{m.text}</span>
          {m.action && (
            <button type="button" class="button text on-inverse" onClick={m.action.run}>
              {m.action.label}
            </button>
          )}
        </div>
      ))}
    </div>
  );
}

// Escape leaves a screen, as on the desktop.
export function useEscape(handler: (() => void) | null): void {
  const latest = useRef(handler);
  latest.current = handler;
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape' && latest.current) latest.current();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);
}

export function useAlive(): { current: boolean } {
  const alive = useRef(true);
  useEffect(() => () => void (alive.current = false), []);
  return alive;
}

export function useObjectUrl(blob: Blob | null): string | null {
  const [url, setUrl] = useState<string | null>(null);
  useEffect(() => {
    if (!blob) {
      setUrl(null);
      return;
    }
    const made = URL.createObjectURL(blob);
    setUrl(made);
    return () => URL.revokeObjectURL(made);
  }, [blob]);
  return url;
}

export type Children = ComponentChildren;
export type Element = JSX.Element;
