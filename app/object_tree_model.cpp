/*
 * Presents the core's object tree to Qt views as a one-column item model. The model keeps its own
 * copy of the shape and texts, one Node per item id with its parent and ordered children, built up
 * only from the TreeChange reports passed to Apply. Check states and the checkable flag are read
 * live from the ObjectTree, and a toggle from a view is handed back to it. Each QModelIndex
 * carries its item id as the internal id, so lookups go through the node map and a row is found by
 * searching the parent's children.
 */
#include "app/object_tree_model.h"

#include <QColor>
#include <QFont>

#include "app/icons.h"
#include "core/object_groups.h"

namespace veltrane {

ObjectTreeModel::ObjectTreeModel(ObjectTree& tree, QObject* parent) : QAbstractItemModel(parent), tree_(tree) {
  // The root node exists from the start and again right after a clear, so a lookup of kTreeRoot
  // succeeds and top-level items have a parent to join.
  nodes_[kTreeRoot] = Node{};
}

const ObjectTreeModel::Node* ObjectTreeModel::Find(TreeItemId id) const {
  auto it = nodes_.find(id);
  return it == nodes_.end() ? nullptr : &it->second;
}

// Linear search of the parent's children; the root and unknown or orphaned ids give -1.
int ObjectTreeModel::RowOf(TreeItemId id) const {
  const Node* node = Find(id);
  if (!node || id == kTreeRoot) return -1;
  const Node* parent = Find(node->parent);
  if (!parent) return -1;
  for (size_t i = 0; i < parent->children.size(); ++i)
    if (parent->children[i] == id) return static_cast<int>(i);
  return -1;
}

void ObjectTreeModel::Apply(const TreeChange& change) {
  switch (change.kind) {
    case TreeChange::Kind::Cleared:
      beginResetModel();
      nodes_.clear();
      nodes_[kTreeRoot] = Node{};
      endResetModel();
      break;
    case TreeChange::Kind::Added: {
      // An add under an unknown parent, or of an id already present, is dropped with no signal.
      Node* parent = nodes_.count(change.parent) ? &nodes_[change.parent] : nullptr;
      if (!parent || nodes_.count(change.item)) break;
      // First puts the item at row 0 and anything else appends it; with three children an append
      // gives row 3.
      const int row = change.position == TreePosition::First ? 0 : static_cast<int>(parent->children.size());
      beginInsertRows(IndexOf(change.parent), row, row);
      Node node;
      node.parent = change.parent;
      node.text = QString::fromStdString(change.text);
      nodes_[change.item] = std::move(node);
      auto& siblings = nodes_[change.parent].children;
      siblings.insert(siblings.begin() + row, change.item);
      endInsertRows();
      // The parent's linked check state may have changed with a new child.
      if (change.parent != kTreeRoot) {
        const QModelIndex p = IndexOf(change.parent);
        emit dataChanged(p, p, {Qt::CheckStateRole});
      }
      break;
    }
    case TreeChange::Kind::DataSet: {
      auto it = nodes_.find(change.item);
      if (it == nodes_.end()) break;
      // The data replaces the old value, and the item's own row is announced for its icon.
      it->second.data = change.data;
      const QModelIndex i = IndexOf(change.item);
      emit dataChanged(i, i, {Qt::DecorationRole});
      // The children's icons follow the group's data.
      if (!it->second.children.empty())
        emit dataChanged(index(0, 0, i), index(static_cast<int>(it->second.children.size()) - 1, 0, i),
                         {Qt::DecorationRole});
      break;
    }
    case TreeChange::Kind::Expanded:
      // An expand request for an unknown item is dropped; the view connected to expandRequested
      // does the expanding.
      if (Find(change.item)) emit expandRequested(IndexOf(change.item));
      break;
    case TreeChange::Kind::ChecksChanged:
      // Every check box in the tree is announced, since one toggle in the core may change states
      // anywhere in it.
      AnnounceChecks(kTreeRoot);
      break;
  }
}

// Depth first: one dataChanged for each node's full run of children, then the same below each
// child; leaves and unknown ids end the descent.
void ObjectTreeModel::AnnounceChecks(TreeItemId under) {
  const Node* node = Find(under);
  if (!node || node->children.empty()) return;
  const QModelIndex parent = IndexOf(under);
  emit dataChanged(index(0, 0, parent), index(static_cast<int>(node->children.size()) - 1, 0, parent),
                   {Qt::CheckStateRole});
  for (TreeItemId child : node->children) AnnounceChecks(child);
}

QModelIndex ObjectTreeModel::IndexOf(TreeItemId id) const {
  // The root is the invalid index, as Qt models use for the hidden top.
  if (id == kTreeRoot) return {};
  const int row = RowOf(id);
  // An id with no row gives the invalid index, the same as the root.
  return row < 0 ? QModelIndex() : createIndex(row, 0, static_cast<quintptr>(id));
}

TreeItemId ObjectTreeModel::IdOf(const QModelIndex& index) const {
  // Invalid indexes and indexes of another model both map to the root.
  if (!index.isValid() || index.model() != this) return kTreeRoot;
  return static_cast<TreeItemId>(index.internalId());
}

QModelIndex ObjectTreeModel::index(int row, int column, const QModelIndex& parent) const {
  // Only column 0 exists; other columns and negative rows give an invalid index.
  if (column != 0 || row < 0) return {};
  const Node* node = Find(IdOf(parent));
  if (!node || static_cast<size_t>(row) >= node->children.size()) return {};
  // The child's own id goes into the index, so IdOf reads it back without a search.
  return createIndex(row, 0, static_cast<quintptr>(node->children[row]));
}

QModelIndex ObjectTreeModel::parent(const QModelIndex& child) const {
  const Node* node = Find(IdOf(child));
  // Top-level items, whose parent is the root, have the invalid index as parent.
  if (!node || node->parent == kTreeRoot) return {};
  return IndexOf(node->parent);
}

int ObjectTreeModel::rowCount(const QModelIndex& parent) const {
  if (parent.isValid() && parent.column() != 0) return 0;
  const Node* node = Find(IdOf(parent));
  return node ? static_cast<int>(node->children.size()) : 0;
}

int ObjectTreeModel::columnCount(const QModelIndex&) const { return 1; }

// Stops at the first checked item, so an unchecked subtree costs a walk of every node in it.
bool ObjectTreeModel::AnyDescendantChecked(TreeItemId id) const {
  const Node* node = Find(id);
  if (!node) return false;
  for (TreeItemId child : node->children)
    if (tree_.IsChecked(child) || AnyDescendantChecked(child)) return true;
  return false;
}

// A checked item is Checked whatever its children; otherwise one checked descendant at any depth
// makes it PartiallyChecked, so an unchecked group with one of four tables checked shows as
// partial.
Qt::CheckState ObjectTreeModel::CheckState(TreeItemId id) const {
  if (tree_.IsChecked(id)) return Qt::Checked;
  return AnyDescendantChecked(id) ? Qt::PartiallyChecked : Qt::Unchecked;
}

QVariant ObjectTreeModel::data(const QModelIndex& index, int role) const {
  const TreeItemId id = IdOf(index);
  const Node* node = Find(id);
  // The root and unknown ids have no data in any role.
  if (!node || id == kTreeRoot) return {};
  switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
      return node->text;
    case Qt::CheckStateRole:
      return CheckState(id);
    case kItemIdRole:
      return QVariant::fromValue<quint32>(id);
    case Qt::DecorationRole: {
      // Built once, on the first request for an icon, and shared by every later call.
      static const QIcon file = MakeIcon(IconKind::DatabaseFile), group = MakeIcon(IconKind::Group),
                         table = MakeIcon(IconKind::Table), index = MakeIcon(IconKind::Index),
                         view = MakeIcon(IconKind::View), trigger = MakeIcon(IconKind::Trigger);
      // Top-level items get the database file icon.
      if (node->parent == kTreeRoot) return file;
      const Node* parent = Find(node->parent);
      // A child's icon comes from its parent's data; when that data names no group, the child
      // shows the group icon.
      const std::optional<ObjectGroup> kind = parent ? GroupOfData(parent->data) : std::nullopt;
      if (!kind) return group;
      switch (*kind) {
        case ObjectGroup::Tables:
          return table;
        case ObjectGroup::Indexes:
          return index;
        case ObjectGroup::Views:
          return view;
        case ObjectGroup::Triggers:
          return trigger;
        case ObjectGroup::Deleted:
          // Deleted records use the table icon; the colour and italic below set them apart.
          return table;
      }
      return group;
    }
    case Qt::ForegroundRole:
    case Qt::FontRole: {
      // Carved records look apart from the live objects: dark red, italic.
      const bool carved = GroupOfData(node->data) == ObjectGroup::Deleted ||
                          (node->parent != kTreeRoot && Find(node->parent) &&
                           GroupOfData(Find(node->parent)->data) == ObjectGroup::Deleted);
      // An empty value leaves the view's default colour and font.
      if (!carved) return {};
      if (role == Qt::ForegroundRole) return QColor(0x9c, 0x1c, 0x1c);
      QFont font;
      font.setItalic(true);
      return font;
    }
    default:
      return {};
  }
}

bool ObjectTreeModel::setData(const QModelIndex& index, const QVariant&, int role) {
  if (role != Qt::CheckStateRole) return false;
  const TreeItemId id = IdOf(index);
  // The value is ignored: any check-state edit flips the item in the core.
  if (!Find(id) || id == kTreeRoot) return false;
  // The core decides the linked states; its change report repaints the boxes.
  tree_.ToggleChecked(id);
  // The edit counts as taken even though no dataChanged is sent here.
  return true;
}

Qt::ItemFlags ObjectTreeModel::flags(const QModelIndex& index) const {
  const TreeItemId id = IdOf(index);
  // Unknown ids and the root get no flags.
  if (!Find(id) || id == kTreeRoot) return Qt::NoItemFlags;
  Qt::ItemFlags f = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
  // Only items the core enables can be toggled by the user; other items still show the state from
  // data, but clicks do not change it.
  if (tree_.IsEnabled(id)) f |= Qt::ItemIsUserCheckable;
  return f;
}

}  // namespace veltrane
