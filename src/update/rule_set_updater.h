#pragma once

#include "base/error.h"

namespace tarnwick::update {

class ReleaseClient;

// The two compiled rule sets in the data folder's "rule-set", fetched from the raw-content
// host (or its mirrors) and stored only when well formed.
class RuleSetUpdater {
 public:
  // `client` outlives the updater.
  explicit RuleSetUpdater(ReleaseClient& client);

  base::Status UpdateGeoRules();

 private:
  ReleaseClient& client_;
};

}  // namespace tarnwick::update
