/*
 * Tests SharedLibrary, which opens a library by name and binds named symbols to typed function
 * pointers, and allBound, which combines several binds into one result. Errors must name the
 * library, the symbol and the loader's own reason. The last test runs library_load_probe in a
 * separate process against a local HTTP server. It checks the probe's exact output, in which
 * libcrypto is first mapped after the digest and libcurl after the request.
 */
#include "platform/linux/shared_library.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "platform/process.h"
#include "support/loopback_server.h"

namespace tarnwick::platform {
namespace {

using ::testing::HasSubstr;
using testing::LoopbackServer;

TEST(SharedLibraryTest, AFunctionTakenFromALibraryCanBeCalled) {
  auto library = SharedLibrary::open("libc.so.6");
  ASSERT_TRUE(library) << library.error().text();
  // bind fills this pointer, and the pointer's type fixes the signature it is called with.
  decltype(&std::strlen) length = nullptr;
  auto bound = library->bind(length, "strlen");
  ASSERT_TRUE(bound) << bound.error().text();
  EXPECT_EQ(length("tarnwick"), 8u);
}

TEST(SharedLibraryTest, AMissingLibraryIsAnErrorNamingItAndTheLoadersReason) {
  auto library = SharedLibrary::open("libtarnwick-absent.so.7");
  ASSERT_FALSE(library);
  EXPECT_THAT(library.error().text(), HasSubstr("cannot load libtarnwick-absent.so.7"));
  EXPECT_THAT(library.error().text(), HasSubstr("No such file or directory"));
}

TEST(SharedLibraryTest, AMissingSymbolIsAnErrorNamingTheLibraryAndTheSymbol) {
  auto library = SharedLibrary::open("libc.so.6");
  ASSERT_TRUE(library) << library.error().text();
  decltype(&std::strlen) length = nullptr;
  decltype(&std::strlen) absent = nullptr;
  // Both binds are evaluated before allBound sees their results, so strlen stays bound even though
  // the other symbol fails.
  auto bound = allBound({
      library->bind(length, "strlen"),
      library->bind(absent, "tarnwick_absent_function"),
  });
  ASSERT_FALSE(bound);
  EXPECT_THAT(bound.error().text(), HasSubstr("libc.so.6 has no tarnwick_absent_function"));
  EXPECT_THAT(bound.error().text(), HasSubstr("undefined symbol"));
  EXPECT_NE(length, nullptr);
  EXPECT_EQ(absent, nullptr);
}

// In a fresh process, so that no earlier test in this one can have loaded them already.
TEST(SharedLibraryTest, DownloadLibrariesAreMappedOnlyOnceTheirWorkComes) {
  // Serves /hello on loopback, so the probe's GET needs no outside network.
  LoopbackServer server;
  server.server().Get("/hello", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("hello from loopback", "text/plain");
  });
  server.start();
  auto self = currentExecutablePath();
  ASSERT_TRUE(self) << self.error().text();

  // The probe lies beside this test program and is given the server's address as its only
  // argument.
  auto run = runProcess({.program = self->parent_path() / "library_load_probe", .arguments = {server.url("/hello")}},
                        std::chrono::seconds(60));
  ASSERT_TRUE(run) << run.error().text();
  // Status 0 only shows that the probe ran: a failed request is printed as text, so the whole
  // output is compared next.
  ASSERT_EQ(run->exitCode, 0) << run->output;
  // SHA-256 of "abc".
  EXPECT_EQ(run->output,
            "start: libcurl absent, libcrypto absent\n"
            "digest: ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\n"
            "after digest: libcurl absent, libcrypto mapped\n"
            "response: 200 hello from loopback\n"
            "after request: libcurl mapped, libcrypto mapped\n");
}

}  // namespace
}  // namespace tarnwick::platform
