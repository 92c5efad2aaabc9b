// The UI's files as the build embedded them, looked up by request path.
//
// Thread safety: immutable after construction.
#pragma once

#include <map>
#include <span>
#include <string>
#include <string_view>

namespace velmarine::platform {

struct Asset {
  std::string_view path;     // relative, "/"-separated: "index.html", "assets/app.js"
  std::string_view content;  // bytes; live for the whole process
};

class AssetBundle {
 public:
  explicit AssetBundle(std::span<const Asset> assets);

  // The asset of a URL path ("/", "/index.html", "/assets/app.js"); "/" is the entry
  // page index.html. Null when there is none.
  const Asset* Find(std::string_view url_path) const;

  // The Content-Type of a file, from its extension.
  static std::string_view MimeType(std::string_view path);

 private:
  std::map<std::string, Asset, std::less<>> assets_;
};

}  // namespace velmarine::platform
