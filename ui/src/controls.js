// Play, repair and the channel switch, and the game's exit.
// FIXME: the controls' flow replaces these stand-ins.

async function play() {}

async function repair() {}

async function toggleChannel() {}

function onGameExited() {}
