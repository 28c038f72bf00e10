/*
 * Tests whole-file reading and the saving functions for user files. base::readFile has to return
 * every byte, whatever the size, and sizeOnDisk reports 0 for a missing file. saveUserFile and
 * storeUserText write the document's text and leave a document handed over by move null, even when
 * the store fails on a helper thread and returns that error.
 */
#include <gtest/gtest.h>

#include <random>

#include "base/files.h"
#include "base/json.h"
#include "config/document_access.h"
#include "large_config.h"
#include "support/sandbox.h"

namespace tarnwick::config::document {
namespace {

class DocumentAccessTest : public testing::SandboxedTest {
 protected:
  std::filesystem::path file() const { return dataDir() / "config.json"; }
};

TEST_F(DocumentAccessTest, FilesAreReadWholeWhateverTheirSize) {
  // Sizes around the first read and the growth steps, with every byte value present.
  std::mt19937 random(7);
  for (std::size_t size : {0u, 1u, 4095u, 4096u, 4097u, 8193u, 1u << 20}) {
    std::string bytes(size, '\0');
    for (auto& byte : bytes) byte = static_cast<char>(random());
    testing::writeFile(file(), bytes);
    auto read = base::readFile(file());
    ASSERT_TRUE(read.has_value()) << size;
    EXPECT_EQ(read->size(), size);
    EXPECT_TRUE(*read == bytes) << size;
    EXPECT_EQ(sizeOnDisk(file()), size);
  }
  // A missing file reports size 0 rather than an error.
  EXPECT_EQ(sizeOnDisk(dataDir() / "missing.json"), 0u);
}

TEST_F(DocumentAccessTest, SavingADocumentTheCallerIsDoneWithWritesTheSameBytes) {
  const base::Json original = testing::largeConfig(300);
  ASSERT_TRUE(saveUserFile(file(), original).has_value());
  const std::string kept = testing::readFile(file());

  base::Json spent = original;
  ASSERT_TRUE(saveUserFile(file(), std::move(spent)).has_value());
  // Handing the document over by move gives the same bytes as saving a copy.
  EXPECT_EQ(testing::readFile(file()), kept);
  EXPECT_TRUE(spent.is_null()) << "the document is freed";
  // The saved text is exactly what base::writeDocument produces for the document.
  EXPECT_EQ(kept, base::writeDocument(original));
}

TEST_F(DocumentAccessTest, StoringTextFreesTheDocumentAndReportsFailures) {
  base::Json written = testing::largeConfig(10);
  const std::string text = base::writeDocument(written);
  ASSERT_TRUE(storeUserText(file(), text, std::move(written)).has_value());
  EXPECT_EQ(testing::readFile(file()), text);
  EXPECT_TRUE(written.is_null());

  // A file where the folder should be: the failure from the helper thread comes back.
  testing::writeFile(dataDir() / "blocked", "x");
  base::Json other = testing::largeConfig(1);
  // The parent path is a regular file, so no folder can be created there and the store has to
  // fail.
  auto stored = storeUserText(dataDir() / "blocked" / "config.json", text, std::move(other));
  ASSERT_FALSE(stored.has_value());
  EXPECT_FALSE(stored.error().text().empty());
  EXPECT_TRUE(other.is_null());
  // The file in the way keeps its content after the failed store.
  EXPECT_EQ(testing::readFile(dataDir() / "blocked"), "x");
}

}  // namespace
}  // namespace tarnwick::config::document
