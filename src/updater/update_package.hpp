#pragma once
/// Unpacking an update package: a gzip-compressed tar archive whose top level is the content of
/// the program folder.
///
/// Only what a program folder holds is accepted: folders, regular files and symbolic links whose
/// target stays inside the folder. Names that are absolute or climb out with "..", hard links,
/// devices, pipes, a file given twice, and anything written through a link are refused. Rights
/// keep the entry's read and execute bits for everyone and its write bit for the owner only;
/// owners are not taken over. Paths are walked with O_NOFOLLOW, so no entry can reach outside the
/// destination whatever came before it. Safe from any thread.

#include <filesystem>

#include "base/result.hpp"

namespace korvane::updater {

/// Unpacks `archive` into `dest`, an existing empty folder. On failure `dest` may hold part of
/// the content: the caller removes it. Error texts begin with "the update package is damaged: "
/// or "the update package cannot be unpacked: ".
Status unpack_update_package(const std::filesystem::path& archive,
                             const std::filesystem::path& dest);

}  // namespace korvane::updater
