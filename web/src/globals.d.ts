// Filled in by build.mjs: the hashed address of the thumbnail worker and the path the app is
// served under (with a trailing slash).
declare const __THUMB_WORKER__: string;
declare const __BASE_PATH__: string;
declare const __DOWNLOAD_WORKER__: string;
