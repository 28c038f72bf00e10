// A stand-in for the program in the self-update test. Built twice: the "old" build
// updates itself from the address in TARNWICK_PROBE_URL (SHA-256 in TARNWICK_PROBE_SHA256)
// and ends; the "new" build, started by the hand-over, only records that it ran. Both
// write what happened into the folder TARNWICK_PROBE_REPORT.
#include <cstdlib>
#include <fstream>
#include <string>

#include "base/files.h"
#include "platform/environment.h"
#include "platform/process.h"
#include "update/update.h"

namespace {

void report(const std::string& name, const std::string& text) {
  auto folder = tarnwick::platform::environmentVariable("TARNWICK_PROBE_REPORT");
  if (!folder) return;
  std::ofstream out(tarnwick::base::pathFromUtf8(*folder) / name, std::ios::binary | std::ios::trunc);
  out << text;
}

}  // namespace

int main() {
  using namespace tarnwick;
  std::string flavour = TARNWICK_PROBE_FLAVOUR;
  auto self = platform::currentExecutablePath();
  report("ran-" + flavour, self ? base::pathToUtf8(*self) : std::string());
  if (flavour == "new") return 0;

  auto url = platform::environmentVariable("TARNWICK_PROBE_URL").value_or("");
  update::Options options;
  options.localProxyCandidates = {};
  update::UpdateServices updates(options);
  update::AssetIntegrity integrity{"probe", platform::environmentVariable("TARNWICK_PROBE_SHA256").value_or(""), {}};
  bool stopped = false;
  auto handed = updates.app().ApplyAppUpdate(url, false, integrity, [&] { stopped = true; });
  report("handover", handed ? std::string(stopped ? "ok" : "no callback") : handed.error().text());
  return handed ? 0 : 1;
}
