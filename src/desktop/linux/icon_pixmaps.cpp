/*
 * Turns icon file bytes into square ARGB pixmaps for the requested sizes. iconPixmaps first tries
 * to split an ICO into its entries, decoding PNG entries through gdk-pixbuf and 32-bit bitmap
 * entries by hand. When the data is not an ICO, or none of its entries decode, gdk-pixbuf loads
 * the whole buffer instead. For each wanted size, closest picks one decoded image and toPixmap
 * scales it and reorders its bytes. Every GdkPixbuf is held by PixbufPtr, which drops its
 * reference when the scope ends.
 */
#include "desktop/linux/icon_pixmaps.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <cstdint>
#include <memory>

namespace tarnwick::desktop {
namespace {

// Lets unique_ptr release a GdkPixbuf by dropping one GObject reference rather than calling
// delete.
struct PixbufRelease {
  void operator()(GdkPixbuf* pixbuf) const { g_object_unref(pixbuf); }
};
using PixbufPtr = std::unique_ptr<GdkPixbuf, PixbufRelease>;

constexpr std::string_view kPngSignature = "\x89PNG\r\n\x1a\n";

// Reads `width` bytes at `at` as a little-endian unsigned number, so bytes 01 02 give 0x0201. The
// caller must keep at + width within `bytes`.
std::uint32_t readLittle(std::string_view bytes, std::size_t at, int width) {
  std::uint32_t value = 0;
  for (int i = width - 1; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// Any format gdk-pixbuf reads (PNG here), or the whole ICO when its entries are of a kind
// this file does not decode itself.
base::Result<PixbufPtr> loadWithPixbuf(std::string_view bytes) {
  if (bytes.empty()) return base::fail("decode image: no data");
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  GError* error = nullptr;
  bool written = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), &error);
  // The close gets the error pointer only after a good write, so a GError already set by the write
  // is not overwritten. The close still runs, which finishes the loader.
  bool closed = gdk_pixbuf_loader_close(loader, written ? &error : nullptr);
  if (!written || !closed) {
    std::string text = error ? error->message : "unreadable image";
    if (error) g_error_free(error);
    g_object_unref(loader);
    return base::fail("decode image: " + text);
  }
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
  if (pixbuf == nullptr) {
    g_object_unref(loader);
    return base::fail("decode image: no picture in the data");
  }
  // The loader owns its pixbuf, so a reference is taken before the loader is released.
  g_object_ref(pixbuf);
  g_object_unref(loader);
  return PixbufPtr(pixbuf);
}

// A classic icon entry: BITMAPINFOHEADER, then BGRA rows from the bottom up (the height
// counts the AND mask too, which 32-bit entries do not need).
base::Result<PixbufPtr> decodeDib(std::string_view entry) {
  if (entry.size() < 40 || readLittle(entry, 0, 4) < 40) return base::fail("icon entry: header too short");
  auto headerSize = readLittle(entry, 0, 4);
  auto width = static_cast<std::int32_t>(readLittle(entry, 4, 4));
  // The stored height covers both the colour rows and the mask, so half of it is the picture: 32
  // wide and 64 high gives a 32 by 32 image.
  auto height = static_cast<std::int32_t>(readLittle(entry, 8, 4)) / 2;
  auto bitCount = readLittle(entry, 14, 2);
  auto compression = readLittle(entry, 16, 4);
  if (bitCount != 32 || compression != 0) return base::fail("icon entry: only 32-bit entries are decoded");
  if (width <= 0 || height <= 0 || width > 1024 || height > 1024) return base::fail("icon entry: bad size");
  std::size_t rowBytes = static_cast<std::size_t>(width) * 4;
  // Pixels start right after the header, so a 16 by 16 entry with a 40-byte header needs at least
  // 40 + 64 × 16 = 1064 bytes.
  if (entry.size() < headerSize + rowBytes * static_cast<std::size_t>(height)) {
    return base::fail("icon entry: pixels cut short");
  }
  PixbufPtr pixbuf(gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, width, height));
  if (!pixbuf) return base::fail("icon entry: out of memory");
  guchar* pixels = gdk_pixbuf_get_pixels(pixbuf.get());
  int stride = gdk_pixbuf_get_rowstride(pixbuf.get());
  for (int y = 0; y < height; ++y) {
    // Output row y comes from source row height - 1 - y, which flips the bottom-up rows.
    const char* source = entry.data() + headerSize + rowBytes * static_cast<std::size_t>(height - 1 - y);
    guchar* target = pixels + static_cast<std::ptrdiff_t>(y) * stride;
    for (int x = 0; x < width; ++x) {
      // Swaps the first and third byte of each pixel, turning B, G, R, A into the R, G, B, A order
      // the pixbuf uses.
      target[x * 4 + 0] = static_cast<guchar>(source[x * 4 + 2]);
      target[x * 4 + 1] = static_cast<guchar>(source[x * 4 + 1]);
      target[x * 4 + 2] = static_cast<guchar>(source[x * 4 + 0]);
      target[x * 4 + 3] = static_cast<guchar>(source[x * 4 + 3]);
    }
  }
  return pixbuf;
}

// Every entry of an ICO file that decodes; empty when none does.
std::vector<PixbufPtr> decodeIcoEntries(std::string_view bytes) {
  std::vector<PixbufPtr> images;
  std::size_t count = readLittle(bytes, 4, 2);
  for (std::size_t i = 0; i < count; ++i) {
    std::size_t at = 6 + i * 16;
    // A directory record that would run past the end of the data ends the scan, whatever count the
    // header gave.
    if (at + 16 > bytes.size()) break;
    std::size_t size = readLittle(bytes, at + 8, 4);
    std::size_t offset = readLittle(bytes, at + 12, 4);
    // The check is written as a subtraction so that a large offset plus size cannot wrap around.
    // An entry outside the data is skipped, as is one that fails to decode.
    if (offset >= bytes.size() || size > bytes.size() - offset) continue;
    auto entry = bytes.substr(offset, size);
    auto image = entry.starts_with(kPngSignature) ? loadWithPixbuf(entry) : decodeDib(entry);
    if (image) images.push_back(std::move(*image));
  }
  return images;
}

// An ICO starts with two 16-bit fields equal to 0 and 1 and a nonzero entry count. Six bytes is
// the smallest such header, which also keeps the count read in decodeIcoEntries in range.
bool isIco(std::string_view bytes) {
  return bytes.size() >= 6 && readLittle(bytes, 0, 2) == 0 && readLittle(bytes, 2, 2) == 1 &&
         readLittle(bytes, 4, 2) > 0;
}

// The longer side, so a non-square image is ranked by its larger dimension.
int edge(const PixbufPtr& image) {
  return std::max(gdk_pixbuf_get_width(image.get()), gdk_pixbuf_get_height(image.get()));
}

// The image drawn at this size, else the smallest larger one, else the largest.
const PixbufPtr& closest(const std::vector<PixbufPtr>& images, int size) {
  // Needs a non-empty list, and iconPixmaps always passes at least one image. Below the wanted
  // size any larger image is better; at or above it, only a smaller one that still reaches the
  // size is. With edges 16, 32 and 48 and size 22, the pick moves from 16 to 32, which 48 cannot
  // beat; size 64 climbs to 48.
  const PixbufPtr* best = &images.front();
  for (const auto& image : images) {
    int current = edge(*best);
    int candidate = edge(image);
    bool better = current < size ? candidate > current : (candidate >= size && candidate < current);
    if (better) best = &image;
  }
  return *best;
}

Pixmap toPixmap(GdkPixbuf* source, int size) {
  PixbufPtr owned;
  // Any image that is not already size by size is scaled to it, so a non-square one is stretched.
  // `owned` keeps the scaled copy alive for the loop.
  if (gdk_pixbuf_get_width(source) != size || gdk_pixbuf_get_height(source) != size) {
    owned.reset(gdk_pixbuf_scale_simple(source, size, size, GDK_INTERP_HYPER));
    source = owned.get();
  }
  const bool alpha = gdk_pixbuf_get_has_alpha(source);
  const int channels = gdk_pixbuf_get_n_channels(source);
  const int stride = gdk_pixbuf_get_rowstride(source);
  const guchar* pixels = gdk_pixbuf_read_pixels(source);
  // Four bytes per pixel, so size 22 gives 22 × 22 × 4 = 1936 bytes.
  Pixmap pixmap{size, size, std::string(static_cast<std::size_t>(size) * size * 4, '\0')};
  char* out = pixmap.argb.data();
  for (int y = 0; y < size; ++y) {
    const guchar* row = pixels + static_cast<std::ptrdiff_t>(y) * stride;
    for (int x = 0; x < size; ++x) {
      // Pixels step by the channel count, and rows step by the stride, which can exceed width ×
      // channels.
      const guchar* pixel = row + static_cast<std::ptrdiff_t>(x) * channels;
      *out++ = static_cast<char>(alpha ? pixel[3] : 255);
      *out++ = static_cast<char>(pixel[0]);
      *out++ = static_cast<char>(pixel[1]);
      *out++ = static_cast<char>(pixel[2]);
    }
  }
  return pixmap;
}

}  // namespace

base::Result<std::vector<Pixmap>> iconPixmaps(std::string_view imageBytes, std::span<const int> sizes) {
  std::vector<PixbufPtr> images;
  if (isIco(imageBytes)) images = decodeIcoEntries(imageBytes);
  // An ICO with no decodable entries also lands here, so gdk-pixbuf gets a chance to read the
  // whole file. Its error is what the caller sees.
  if (images.empty()) {
    auto whole = loadWithPixbuf(imageBytes);
    if (!whole) return base::fail(whole.error());
    images.push_back(std::move(*whole));
  }
  std::vector<Pixmap> pixmaps;
  // One pixmap per requested size, in the order the sizes were given.
  for (int size : sizes) pixmaps.push_back(toPixmap(closest(images, size).get(), size));
  return pixmaps;
}

}  // namespace tarnwick::desktop
