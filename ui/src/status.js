// The realm status pill.
// FIXME: the pill's flow replaces these stand-ins; until then the pill keeps "Checking realm…".

function renderStatus(reply) {
  void reply;
}

async function refreshStatus() {}
