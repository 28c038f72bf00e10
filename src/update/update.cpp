/*
 * Builds the update package's three jobs around one ReleaseClient, held through a pointer, and
 * exposes that client's endpoint settings.
 */
#include "update/update.h"

#include "update/release_client_internal.h"

namespace tarnwick::update {

// Members initialise in declaration order, and client_ comes first, so *client_ exists before the
// jobs take it. Destruction runs in reverse, ending with the client.
UpdateServices::UpdateServices(Options options)
    : client_(std::make_unique<ReleaseClient>(std::move(options))),
      engines_(*client_),
      ruleSets_(*client_),
      app_(*client_) {}

UpdateServices::~UpdateServices() = default;

const Endpoints& UpdateServices::endpoints() const { return client_->options().endpoints; }

}  // namespace tarnwick::update
