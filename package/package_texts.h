// The package forms of an item's texts that one package job wrote: what its CSV
// carries, whatever another job has since stored in the item's cache row.
#pragma once

#include <string>
#include <unordered_map>

namespace zuzi {

// A job that the disk filled up ended without replacing the package at its path.
inline constexpr char kDiskFullText[] = "磁盘空间不足，数据包没有生成；原数据包没有改动";

struct PackageTexts {
  std::string picture2;       // the package picture list
  std::string description2;   // GBK, rewritten to the job's files
  std::string wirelessDesc2;  // GBK, rewritten to the job's files
};

// By item id (num_id).
using JobPackageTexts = std::unordered_map<std::string, PackageTexts>;

}  // namespace zuzi
