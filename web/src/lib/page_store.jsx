// What the root of each page does with its store. A .jsx module though it
// holds no markup, because the lint applies the rules of hooks to those.
import { useLayoutEffect } from 'preact/hooks';

/**
 * Runs `start` once the page's root is laid out and disposes of the store
 * when the root goes; keeps the document's language on the store's, so that
 * the browser and assistive technology take the texts for what they are.
 */
export function usePageStore(store, start) {
  useLayoutEffect(() => {
    start();
    return () => store.dispose();
  }, [store, start]);
  const lang = store.language.value;
  useLayoutEffect(() => {
    document.documentElement.lang = lang;
  }, [lang]);
}
