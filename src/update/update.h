#pragma once

#include <memory>

#include "update/app_updater.h"
#include "update/engine_installer.h"
#include "update/options.h"
#include "update/rule_set_updater.h"

// The update package's jobs over one shared release client (one local-proxy probe cache).
// The program's entry owns one `UpdateServices` built from the build-time endpoints and
// hands its parts to whoever updates; tests build their own with `Options` pointing at a
// release service on the loopback interface.
namespace tarnwick::update {

class UpdateServices {
 public:
  explicit UpdateServices(Options options = {});
  ~UpdateServices();
  UpdateServices(const UpdateServices&) = delete;
  UpdateServices& operator=(const UpdateServices&) = delete;

  EngineInstaller& engines() { return engines_; }
  RuleSetUpdater& ruleSets() { return ruleSets_; }
  AppUpdater& app() { return app_; }
  // The release service's addresses and the running version the jobs work with.
  const Endpoints& endpoints() const;

 private:
  std::unique_ptr<ReleaseClient> client_;
  EngineInstaller engines_;
  RuleSetUpdater ruleSets_;
  AppUpdater app_;
};

}  // namespace tarnwick::update
