// Object names of an answer's files, as the desktop names them:
// <group>/<request>/<member>/<stamp>-<position>-<safe name> and ...-<position>-thumb.jpg.
export function safeStorageName(name: string): string {
  // Per UTF-16 unit, as the desktop replaces them: a letter outside ASCII becomes "_" (and
  // one outside the basic plane "__").
  return name.replace(/[^A-Za-z0-9_.-]/g, '_');
}

export function originalObjectPath(groupId: string, requestId: string, memberId: string, stamp: number, position: number, name: string): string {
  return `${groupId}/${requestId}/${memberId}/${stamp}-${position}-${safeStorageName(name)}`;
}

export function thumbnailObjectPath(groupId: string, requestId: string, memberId: string, stamp: number, position: number): string {
  return `${groupId}/${requestId}/${memberId}/${stamp}-${position}-thumb.jpg`;
}

// What the desktop's picker records as the asset id, in the same form, so that an answer
// reads the same whichever app wrote it.
export function assetId(position: number, name: string): string {
  return `desktop-${position}-${name}`;
}
