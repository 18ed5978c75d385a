// The application's version: CMake's project version, which the build passes
// to Vite ("dev" when the page is built outside CMake).
declare const __QUARN_VERSION__: string;

export const appVersion: string = __QUARN_VERSION__;
