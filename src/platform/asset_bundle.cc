#include "platform/asset_bundle.h"

#include <array>
#include <utility>

namespace velmarine::platform {

AssetBundle::AssetBundle(std::span<const Asset> assets) {
  for (const Asset& asset : assets) assets_.emplace(std::string(asset.path), asset);
}

const Asset* AssetBundle::Find(std::string_view url_path) const {
  while (url_path.starts_with('/')) url_path.remove_prefix(1);
  if (url_path.empty()) url_path = "index.html";
  // No path that walks out of the bundle or names a directory exists in it, so a plain
  // lookup is enough: "../x" or "a//b" are simply not found.
  auto it = assets_.find(url_path);
  return it == assets_.end() ? nullptr : &it->second;
}

std::string_view AssetBundle::MimeType(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 14> kTypes{{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".ttf", "font/ttf"},
      {".wasm", "application/wasm"},
      {".txt", "text/plain; charset=utf-8"},
      {".map", "application/json"},
  }};
  for (const auto& [extension, type] : kTypes) {
    if (path.ends_with(extension)) return type;
  }
  return "application/octet-stream";
}

}  // namespace velmarine::platform
