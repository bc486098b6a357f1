/*
 * Serializes an UpdateResult into the reply text for the page, with the keys in the order they are
 * set, then compacts it.
 */
#include "update/sync/sync_result.h"

#include <nlohmann/json.hpp>

#include "core/error.h"

namespace dunmarra {

std::string update_result_json(const UpdateResult& result) {
  nlohmann::ordered_json reply;
  reply["version"] = result.version;
  reply["serverName"] = result.serverName;
  reply["downloaded"] = result.downloaded;
  reply["removed"] = result.removed;
  return compact_json(reply);
}

}  // namespace dunmarra
