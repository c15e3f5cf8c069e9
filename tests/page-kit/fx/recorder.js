// Put in front of every test effect: keeps a copy of what the page posts
// to its parent (audio batches apart), then lets the router have it.
(function () {
  const posts = (globalThis.__posts = []);
  const ops = (globalThis.__ops = []);
  const parentWindow = globalThis.parent;
  const route = parentWindow.postMessage;
  parentWindow.postMessage = function record(msg, origin) {
    if (msg && msg.qvwa) {
      for (const op of msg.qvwa) ops.push(Array.from(op).map((v) => (typeof v === 'object' ? null : v)));
    } else {
      posts.push(JSON.parse(JSON.stringify(msg === undefined ? null : msg)));
    }
    return route.call(parentWindow, msg, origin);
  };
})();
