// Lint rules for the pages' scripts (assets/*.js). They run in the browser
// as classic scripts, each wrapped in its own function; the libraries and
// the kit they share are globals.
const browser = Object.fromEntries([
  'window', 'document', 'navigator', 'location', 'history', 'localStorage', 'sessionStorage', 'console',
  'fetch', 'AbortController', 'URL', 'URLSearchParams', 'FormData', 'Blob', 'File', 'FileReader', 'Image',
  'setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'requestAnimationFrame', 'cancelAnimationFrame',
  'queueMicrotask', 'performance', 'getComputedStyle', 'matchMedia', 'getSelection', 'innerHeight', 'innerWidth',
  'ResizeObserver', 'MutationObserver', 'IntersectionObserver', 'Notification', 'confirm', 'prompt', 'alert',
  'Node', 'NodeFilter', 'Element', 'HTMLElement', 'Event', 'CustomEvent', 'KeyboardEvent', 'DOMParser', 'TextEncoder', 'TextDecoder',
  'btoa', 'atob', 'crypto', 'structuredClone', 'CSS', 'ClipboardItem', 'DataTransfer', 'EventSource', 'WebSocket',
].map((name) => [name, 'readonly']));

export default [
  {
    files: ['assets/*.js'],
    languageOptions: {
      ecmaVersion: 2022,
      sourceType: 'script',
      globals: {
        ...browser,
        marked: 'readonly', DOMPurify: 'readonly', hljs: 'readonly',
        VordaTurns: 'readonly', VordaKit: 'readonly',
      },
    },
    linterOptions: { reportUnusedDisableDirectives: 'error' },
    rules: {
      'no-undef': 'error',
      'no-unused-vars': ['error', { args: 'none', caughtErrors: 'none' }],
      'no-redeclare': 'error',
      'no-shadow-restricted-names': 'error',
      'no-dupe-keys': 'error',
      'no-dupe-args': 'error',
      'no-duplicate-case': 'error',
      'no-unreachable': 'error',
      'no-unsafe-finally': 'error',
      'no-unsafe-negation': 'error',
      'no-self-assign': 'error',
      'no-self-compare': 'error',
      'no-cond-assign': 'error',
      'no-constant-condition': ['error', { checkLoops: false }],
      'no-empty': ['error', { allowEmptyCatch: true }],
      'no-func-assign': 'error',
      'no-global-assign': 'error',
      'no-implicit-globals': 'error',
      'no-invalid-regexp': 'error',
      'no-loss-of-precision': 'error',
      'no-sparse-arrays': 'error',
      'no-use-before-define': ['error', { functions: false, classes: false, variables: false }],
      'no-var': 'error',
      'prefer-const': ['error', { destructuring: 'all' }],
      'eqeqeq': ['error', 'smart'],
      'no-eval': 'error',
      'no-implied-eval': 'error',
      'no-new-func': 'error',
      'no-script-url': 'error',
      'valid-typeof': 'error',
      'use-isnan': 'error',
      'strict': ['error', 'global'],
    },
  },
];
