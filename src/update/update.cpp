#include "update/update.h"

#include "update/release_client_internal.h"

namespace tarnwick::update {

UpdateServices::UpdateServices(Options options)
    : client_(std::make_unique<ReleaseClient>(std::move(options))),
      engines_(*client_),
      ruleSets_(*client_),
      app_(*client_) {}

UpdateServices::~UpdateServices() = default;

}  // namespace tarnwick::update
