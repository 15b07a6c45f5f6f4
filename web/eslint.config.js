// The pages' lint rules: ESLint's recommended set, the JSX rules for Preact
// components and the rules of hooks, with the globals of the browser (pages),
// of node (tests, build) and both for the fake agent, which runs in the page.
import js from '@eslint/js';
import react from 'eslint-plugin-react';
import reactHooks from 'eslint-plugin-react-hooks';
import globals from 'globals';

export default [
  { ignores: ['node_modules/', 'node/', 'dist/'] },
  js.configs.recommended,
  {
    files: ['**/*.{js,jsx}'],
    languageOptions: { ecmaVersion: 'latest', sourceType: 'module' },
  },
  {
    files: ['src/**/*.{js,jsx}'],
    languageOptions: { globals: globals.browser },
  },
  {
    files: ['test/**/*.js', 'e2e/**/*.js', '*.config.js'],
    languageOptions: { globals: { ...globals.node, ...globals.browser } },
  },
  {
    files: ['**/*.jsx'],
    plugins: { react, 'react-hooks': reactHooks },
    languageOptions: { parserOptions: { ecmaFeatures: { jsx: true } } },
    settings: { react: { pragma: 'h', version: '16.0' } },
    rules: {
      ...react.configs.recommended.rules,
      ...react.configs['jsx-runtime'].rules,
      'react-hooks/rules-of-hooks': 'error',
      'react-hooks/exhaustive-deps': 'error',
      // Preact takes the HTML and SVG attribute names as they are.
      'react/no-unknown-property': [
        'error',
        {
          ignore: ['class', 'for', 'spellcheck', 'autocomplete', 'stroke-width', 'stroke-linecap'],
        },
      ],
      // Props are the store and plain values; there are no prop types.
      'react/prop-types': 'off',
    },
  },
];
