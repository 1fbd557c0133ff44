// Ambient types of the app; the host's script bridge is declared in lib/bridge.
declare global {
  namespace App {}
}

export {};
