/*
 * Turns an UpdateResult into compact JSON in key order. Invalid UTF-8 in the names is replaced
 * instead of throwing.
 */
#include "update/sync_result.h"

#include <nlohmann/json.hpp>

namespace dunmarra {

std::string update_result_json(const UpdateResult& result) {
  nlohmann::ordered_json reply;
  reply["version"] = result.version;
  reply["serverName"] = result.serverName;
  reply["downloaded"] = result.downloaded;
  reply["removed"] = result.removed;
  // An indent of -1 gives one line. With ensure_ascii off, non-ASCII text is kept as UTF-8. The
  // replace handler substitutes U+FFFD for invalid bytes rather than throwing.
  return reply.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace dunmarra
