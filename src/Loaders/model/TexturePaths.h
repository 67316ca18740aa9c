#pragma once
// Where the image file a model names lies. Models come from elsewhere: their paths may be
// absolute paths of another machine, Windows paths, percent-encoded URIs or addresses on the
// network. A relative path is taken from the model's folder, anything else falls back to its
// file name in that folder, and nothing with a URL scheme is ever fetched.

#include <string>

// True when `reference` starts with a URL scheme ("http:", "file:", "data:"); a single letter
// before the colon is a Windows drive, not a scheme.
bool hasUrlScheme(const std::string& reference);

// The regular file `reference` names, in `path`: a relative reference against `modelFolder`
// (as written, then percent-decoded), else the reference's file name alone in `modelFolder`.
// False, with the reason in `why`, for a URL or when no candidate is a regular file.
bool resolveTexturePath(const std::string& reference, const std::string& modelFolder, std::string& path,
                        std::string& why);
