// The animated scene behind the frame.
// FIXME: the scene's flow replaces these stand-ins; the scene is painted by the style sheet.

function embers() {}

function parallax() {}
