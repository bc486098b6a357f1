// Timing marks of the whole-launcher bench, run in the page at document start, after the bridge
// and before the page's own scripts, in the launcher (test build) and in the bare window alike.
// It only listens: to the paint timing, and to the bridge's call and answer events on the document,
// which carry every invoke of the page and its reply.
(() => {
  'use strict';
  const marks = { timeOrigin: performance.timeOrigin };
  window.__benchMarks = marks;

  try {
    new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) marks[entry.name] = entry.startTime;
    }).observe({ type: 'paint', buffered: true });
  } catch (error) {
    marks.paintTimingMissing = String(error);
  }
  // Without paint timing: the end of the first frame that had something to paint.
  const afterFrame = (name) => requestAnimationFrame(() => setTimeout(() => { marks[name] = performance.now(); }, 0));
  document.addEventListener('DOMContentLoaded', () => afterFrame('firstFrameAfterContent'));

  const commands = new Map();
  document.addEventListener('dunmarra-bridge:call', (call) => {
    try {
      const message = JSON.parse(call.detail);
      if (message.kind === 'invoke') commands.set(message.id, message.cmd);
    } catch (error) { /* not ours */ }
  });
  document.addEventListener('dunmarra-bridge:answer', (answer) => {
    let message;
    try { message = JSON.parse(answer.detail); } catch (error) { return; }
    if (message.kind !== 'reply' || commands.get(message.id) !== 'get_info' || marks.getInfoAnswered) return;
    // The bridge's own listener has resolved the page's promise already; the page shows the answer
    // in its continuation, and the next frame paints it.
    marks.getInfoAnswered = performance.now();
    afterFrame('getInfoShown');
  });
})();
