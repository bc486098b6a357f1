// The bench's probe: runs once the page has loaded and answers the timing marks as soon as the
// first paint and get_info's answer on screen are both known (or after 20 s without them).
const marks = () => window.__benchMarks || {};
const paint = (m) => m['first-contentful-paint'] ?? m['first-paint'] ?? m.firstFrameAfterContent;
const deadline = Date.now() + 20000;
while (Date.now() < deadline && !(paint(marks()) !== undefined && marks().getInfoShown !== undefined)) {
  await new Promise((done) => setTimeout(done, 20));
}
const out = Object.assign({}, marks());
out.paint = paint(out);
out.paintSource = out['first-contentful-paint'] !== undefined ? 'first-contentful-paint'
  : out['first-paint'] !== undefined ? 'first-paint' : 'frame after DOMContentLoaded';
return JSON.stringify(out);
