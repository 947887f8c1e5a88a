// The layout of the object tree: the file item, under it the four group
// items (and a fifth, DELETED RECORDS, when the scan carved and found any),
// and under each group one item per recovered object.
//
//   item          data
//   file          kFileItemData
//   group         the group's value (ObjectGroup)
//   object        its position in the model's list of its kind:
//                 tableDescriptors, indexStatements, viewStatements or
//                 triggerStatements; a table's in DELETED RECORDS, which
//                 stands for its carved records (<table>__deleted)
#pragma once

#include <cstdint>
#include <optional>

#include "core/object_tree.h"

namespace veltrane {

enum class ObjectGroup : int32_t { Tables = -2, Indexes = -3, Views = -4, Triggers = -5, Deleted = -6 };

inline constexpr ObjectGroup kObjectGroups[] = {ObjectGroup::Tables, ObjectGroup::Indexes, ObjectGroup::Views,
                                                ObjectGroup::Triggers};
inline constexpr int32_t kFileItemData = -1;

// The data of a group's item.
constexpr int32_t GroupData(ObjectGroup group) { return static_cast<int32_t>(group); }

// The word for one object of a group, as the summaries and scripts name it.
constexpr const char* ObjectKindWord(ObjectGroup group) {
  switch (group) {
    case ObjectGroup::Tables: return "table";
    case ObjectGroup::Indexes: return "index";
    case ObjectGroup::Views: return "view";
    case ObjectGroup::Triggers: return "trigger";
    case ObjectGroup::Deleted: return "deleted records";
  }
  return "object";
}

// The group whose item carries data; none for any other data.
constexpr std::optional<ObjectGroup> GroupOfData(int32_t data) {
  if (data > GroupData(ObjectGroup::Tables) || data < GroupData(ObjectGroup::Deleted)) return std::nullopt;
  return static_cast<ObjectGroup>(data);
}

// The group an object's item stands in (the data of its parent); none for
// the file item, a group item, or an item of no group.
inline std::optional<ObjectGroup> GroupOfItem(const ObjectTree& tree, TreeItemId item) {
  const TreeItemId parent = tree.Parent(item);
  if (parent == kTreeRoot) return std::nullopt;
  return GroupOfData(tree.Data(parent));
}

}  // namespace veltrane
