/*
 * Builds the folder tree as a Qt item model whose nodes are filled in lazily. Build lays out the
 * top nodes in fixed slots (0 all deleted files, 1 root, 2 Recycle Bin, 3 lost entries, 4 found by
 * content), using a Base that QueryBase gathered beforehand. The index accessors and SetBin depend
 * on that order. Expanding a Regular or LostFolders node calls fetchMore, which posts an
 * enumeration to VolumeWorker and passes the filtered children through Deliver to Insert. A
 * generation counter, bumped by each Build and Clear, drops results meant for a discarded tree,
 * while SetBin replaces the Recycle Bin's children whole instead of fetching them.
 */
#include "folder_tree_model.h"

#include <mutex>

#include <QBrush>
#include <QCoreApplication>
#include <QColor>

#include "volume_calls.h"
#include "volume_gate.h"
#include "volume_worker.h"

namespace undelix::app {

// Owned through its parent's children vector, or through top_ for top nodes. parent is a plain
// back pointer, and row caches the node's position in its parent's list for createIndex. Nodes are
// only appended, so row stays valid. fetching marks a request in flight so a second fetchMore
// posts nothing.
struct FolderTreeModel::TreeNode {
    NodeData data;
    TreeNode* parent = nullptr;
    int row = 0;
    bool fetched = false;
    bool fetching = false;
    std::vector<std::unique_ptr<TreeNode>> children;
};

FolderTreeModel::FolderTreeModel(QObject* parent) : QAbstractItemModel(parent) {}
FolderTreeModel::~FolderTreeModel() = default;

// Indices 0 to 5 pick the names in kFiles in order, and any other index gives a null icon. Each
// icon is loaded from the resources on first request and then kept in the static array.
QIcon FolderTreeModel::NodeIcon(int imageIndex) {
    static const char* const kFiles[] = {"folder", "folder_deleted", "folder_unknown", "unknown_names", "bin", "allfiles"};
    if (imageIndex < 0 || imageIndex > 5) return {};
    static QIcon icons[6];
    if (icons[imageIndex].isNull())
        icons[imageIndex] = QIcon(QStringLiteral(":/undelix/app/%1.svg").arg(QLatin1String(kFiles[imageIndex])));
    return icons[imageIndex];
}

// With no library or no volume, only volume and caption are set and every pointer stays null. The
// gate is held just for GetBaseEntries and the optional GetCarvedEntry. The counts and deleted
// checks run after it is released.
FolderTreeModel::Base FolderTreeModel::QueryBase(UndelfsHandle volume, const QString& lostCaption) {
    Base b;
    b.volume = volume;
    b.lostCaption = lostCaption;
    if (!Api() || volume == UNDELFS_NO_VOLUME || volume == 0) return b;
    {
        std::lock_guard lock(VolumeGate());
        Api()->GetBaseEntries(volume, &b.root, &b.lost);
        if (Api()->GetCarvedEntry) b.carved = Api()->GetCarvedEntry(volume);
    }
    if (b.carved) b.carvedSubFolders = SubFolderCount(volume, b.carved);
    if (b.root) {
        b.rootSubFolders = SubFolderCount(volume, b.root);
        b.rootHasDeleted = FolderHasDeleted(volume, b.root);
    }
    return b;
}

// deletedBelow is always computed, so hasDeleted is filled even for a folder that ends up hidden.
// Under deletedOnly, a live folder with nothing deleted below returns false. hideEmpty then drops
// empty folders whether deleted or not.
bool FolderTreeModel::FolderShown(UndelfsHandle volume, PItemData folder, bool deletedOnly, bool hideEmpty,
                                  bool* hasDeleted) {
    const bool deletedBelow = FolderHasDeleted(volume, folder);
    if (hasDeleted) *hasDeleted = deletedBelow;
    if (deletedOnly && !folder->bisDeleted && !deletedBelow) return false;
    return !(hideEmpty && FolderIsEmpty(volume, folder));
}

// Only stores the flags. fetchMore reads them when it posts, so nodes fetched earlier keep the old
// filtering.
void FolderTreeModel::SetFilters(bool deletedOnly, bool hideEmpty) {
    deletedOnly_ = deletedOnly;
    hideEmpty_ = hideEmpty;
}

// fetching_ is reset because the Insert calls still pending will fail the generation check and
// return before decrementing it.
void FolderTreeModel::Clear() {
    beginResetModel();
    ++generation_;
    fetching_ = 0;
    top_.clear();
    volume_ = UNDELFS_NO_VOLUME;
    endResetModel();
}

// Slot order matters: AllNodeIndex through CarvedNodeIndex and SetBin index top_ by position, and
// the carved node is added only when the scan found one.
void FolderTreeModel::Build(const Base& base) {
    beginResetModel();
    ++generation_;
    fetching_ = 0;
    top_.clear();
    volume_ = base.volume;
    // row is taken before the push, so it equals the node's index in top_.
    auto add = [this](NodeData d) {
        auto n = std::make_unique<TreeNode>();
        n->data = std::move(d);
        n->row = static_cast<int>(top_.size());
        top_.push_back(std::move(n));
    };
    NodeData all;
    all.nodeType = NodeType::AllDeletedFiles;
    all.Caption = QCoreApplication::translate("undelix::app::FolderTreeModel", "All deleted Files");
    all.hasdeletedchildren = true;
    add(all);

    NodeData root;
    root.entry = base.root;
    root.nodeType = NodeType::Regular;
    root.Caption = base.root ? Text(base.root->strFullPath) : QString();
    root.subfoldercount = base.rootSubFolders;
    root.hasdeletedchildren = base.rootHasDeleted;
    root.deleted = base.root && base.root->bisDeleted;
    add(root);

    NodeData bin;
    bin.nodeType = NodeType::RecycleBin;
    bin.Caption = QCoreApplication::translate("undelix::app::FolderTreeModel", "Recycle Bin");
    add(bin);

    NodeData lost;
    lost.entry = base.lost;
    lost.nodeType = NodeType::LostFolders;
    lost.Caption = base.lostCaption;
    // The 1 is a placeholder that lets canFetchMore and hasChildren treat the node as expandable;
    // Insert overwrites it with the real number of children shown.
    lost.subfoldercount = base.lost ? 1 : 0;  // always expandable
    add(lost);

    if (base.carved) {
        // A folder like any other: its type folders and files come through the same calls.
        NodeData carved;
        carved.entry = base.carved;
        carved.nodeType = NodeType::Regular;
        carved.Caption = QCoreApplication::translate("undelix::app::FolderTreeModel", "Found by content");
        carved.subfoldercount = base.carvedSubFolders;
        // Any sub-folder marks the node as holding deleted items, which selects image 1 in data.
        carved.hasdeletedchildren = base.carvedSubFolders > 0;
        add(carved);
    }
    endResetModel();
}

// Every index this model creates carries its TreeNode as the internal pointer, so the cast holds
// for any valid index of this model.
FolderTreeModel::TreeNode* FolderTreeModel::NodeOf(const QModelIndex& index) const {
    return index.isValid() ? static_cast<TreeNode*>(index.internalPointer()) : nullptr;
}

QModelIndex FolderTreeModel::IndexOf(TreeNode* node) const {
    return node ? createIndex(node->row, 0, node) : QModelIndex();
}

const NodeData* FolderTreeModel::node(const QModelIndex& index) const {
    TreeNode* n = NodeOf(index);
    return n ? &n->data : nullptr;
}

// The carved index is invalid when no carved node was added, because top_ then has only four
// entries.
QModelIndex FolderTreeModel::AllNodeIndex() const { return top_.size() > 0 ? IndexOf(top_[0].get()) : QModelIndex(); }
QModelIndex FolderTreeModel::RootNodeIndex() const { return top_.size() > 1 ? IndexOf(top_[1].get()) : QModelIndex(); }
QModelIndex FolderTreeModel::BinNodeIndex() const { return top_.size() > 2 ? IndexOf(top_[2].get()) : QModelIndex(); }
QModelIndex FolderTreeModel::LostNodeIndex() const { return top_.size() > 3 ? IndexOf(top_[3].get()) : QModelIndex(); }
QModelIndex FolderTreeModel::CarvedNodeIndex() const { return top_.size() > 4 ? IndexOf(top_[4].get()) : QModelIndex(); }

QModelIndex FolderTreeModel::index(int row, int column, const QModelIndex& parent) const {
    if (column != 0 || row < 0) return {};
    const auto& list = parent.isValid() ? NodeOf(parent)->children : top_;
    if (row >= static_cast<int>(list.size())) return {};
    return createIndex(row, 0, list[row].get());
}

// Top nodes have a null parent, so they map to the invisible root.
QModelIndex FolderTreeModel::parent(const QModelIndex& child) const {
    TreeNode* n = NodeOf(child);
    return n ? IndexOf(n->parent) : QModelIndex();
}

// Counts only nodes already inserted, so an unfetched folder has zero rows even while hasChildren
// reports true.
int FolderTreeModel::rowCount(const QModelIndex& parent) const {
    if (parent.column() > 0) return 0;
    return static_cast<int>(parent.isValid() ? NodeOf(parent)->children.size() : top_.size());
}

int FolderTreeModel::columnCount(const QModelIndex&) const { return 1; }

// Before a fetch, a positive subfoldercount is enough to show the expander that triggers
// fetchMore. After a fetch, only the children actually inserted count.
bool FolderTreeModel::hasChildren(const QModelIndex& parent) const {
    if (!parent.isValid()) return !top_.empty();
    TreeNode* n = NodeOf(parent);
    return !n->children.empty() || (!n->fetched && n->data.subfoldercount > 0);
}

QVariant FolderTreeModel::data(const QModelIndex& index, int role) const {
    TreeNode* n = NodeOf(index);
    if (!n) return {};
    const NodeData& d = n->data;
    switch (role) {
        case Qt::DisplayRole: return d.Caption;
        case Qt::ToolTipRole:  // markup in a tool tip: the volume's texts are escaped
            return (d.entry && d.entry->strFullPath ? Text(d.entry->strFullPath) : d.Caption).toHtmlEscaped();
        case Qt::DecorationRole: {
            int image = 0;
            // A Regular folder with deleted content gets image 1, otherwise 0. The top Recycle Bin
            // node (no parent) gets 4, and recycled folders below it get 1.
            switch (d.nodeType) {
                case NodeType::Regular: image = d.hasdeletedchildren ? 1 : 0; break;
                case NodeType::LostFolders: image = 2; break;
                case NodeType::LostFileNames: image = 3; break;
                case NodeType::RecycleBin: image = n->parent ? 1 : 4; break;
                case NodeType::AllDeletedFiles: image = 5; break;
            }
            return NodeIcon(image);
        }
        case Qt::ForegroundRole:
            if (d.nodeType == NodeType::Regular && d.deleted) return QBrush(QColor(200, 0, 0));
            return {};
        case NodeTypeRole: return int(d.nodeType);
        case EntryRole: return QVariant::fromValue(static_cast<void*>(d.entry));
    }
    return {};
}

// Recycle Bin, All deleted Files and LostFileNames nodes never fetch. Neither do nodes without an
// entry or with no sub-folders, which covers the root when the volume gave none.
bool FolderTreeModel::canFetchMore(const QModelIndex& parent) const {
    TreeNode* n = NodeOf(parent);
    return n && !n->fetched && !n->fetching && n->data.entry && n->data.subfoldercount > 0 &&
           (n->data.nodeType == NodeType::Regular || n->data.nodeType == NodeType::LostFolders);
}

// Everything the worker needs is copied by value, generation included. n is carried as a raw
// pointer and dereferenced only in Insert, after the generation check.
void FolderTreeModel::fetchMore(const QModelIndex& parent) {
    if (!canFetchMore(parent)) return;
    TreeNode* n = NodeOf(parent);
    n->fetching = true;
    ++fetching_;
    const uint64_t generation = generation_;
    const UndelfsHandle volume = volume_;
    const int64_t id = n->data.entry->lEntryID, idEx = n->data.entry->lEntryIDEx;
    const bool deletedOnly = deletedOnly_, hideEmpty = hideEmpty_;
    VolumeWorker::Instance().Post([this, n, generation, volume, id, idEx, deletedOnly, hideEmpty] {
        std::vector<PItemData> folders;
        _EnumOptions o = FolderOptions(id, idEx, true, false);
        Enumerate(volume, o, [&](PItemData item) {
            if (item->bisDirectory) folders.push_back(item);
            return false;
        });
        std::vector<Child> children;
        children.reserve(folders.size());
        for (PItemData f : folders) {
            bool hasDeleted = false;
            // Folders failing the filters are skipped. For the rest, SubFolderCount decides
            // whether the new child shows an expander.
            if (!FolderShown(volume, f, deletedOnly, hideEmpty, &hasDeleted)) continue;
            children.push_back({f, hasDeleted, SubFolderCount(volume, f)});
        }
        Deliver(this, [this, n, generation, children = std::move(children)]() mutable {
            Insert(n, generation, std::move(children));
        });
    });
}

// The fetched count replaces the estimate. For example, the lost node's placeholder 1 becomes 0
// when nothing passes the filters, and since fetched is now true, hasChildren turns false.
// ChildrenFetched is emitted in both branches.
void FolderTreeModel::Insert(TreeNode* n, uint64_t generation, std::vector<Child> children) {
    if (generation != generation_) return;  // the tree was rebuilt meanwhile; n is gone
    --fetching_;
    n->fetching = false;
    n->fetched = true;
    const QModelIndex parent = IndexOf(n);
    n->data.subfoldercount = static_cast<int>(children.size());
    if (!children.empty()) {
        // The rows are numbered from 0 because a node gets children only here, once, while it
        // still has none.
        beginInsertRows(parent, 0, static_cast<int>(children.size()) - 1);
        for (const Child& c : children) {
            auto node = std::make_unique<TreeNode>();
            node->parent = n;
            node->row = static_cast<int>(n->children.size());
            node->data.entry = c.item;
            node->data.Caption = Text(c.item->strFileName);
            node->data.nodeType = NodeType::Regular;
            node->data.hasdeletedchildren = c.hasDeleted;
            node->data.deleted = c.item->bisDeleted;
            node->data.subfoldercount = c.subFolders;
            n->children.push_back(std::move(node));
        }
        endInsertRows();
    } else {
        emit dataChanged(parent, parent);  // the expander goes away
    }
    emit ChildrenFetched(parent);
}

}  // namespace undelix::app

namespace undelix::app {

// Needs at least three top nodes, since the bin lives in slot 2. Existing children are removed in
// their own bracket before the new tree is inserted, so views never see both sets at once.
void FolderTreeModel::SetBin(void* recycler, const std::vector<BinFolder>& folders) {
    if (top_.size() < 3) return;
    TreeNode* bin = top_[2].get();
    const QModelIndex index = IndexOf(bin);
    if (!bin->children.empty()) {
        beginRemoveRows(index, 0, static_cast<int>(bin->children.size()) - 1);
        bin->children.clear();
        endRemoveRows();
    }
    bin->data.dustbin = recycler;
    bin->fetched = true;  // nothing to fetch from the volume
    if (!folders.empty()) {
        // Only the bin's direct children are announced as rows. AddBinFolders builds their
        // descendants within the same bracket.
        beginInsertRows(index, 0, static_cast<int>(folders.size()) - 1);
        AddBinFolders(bin, folders);
        endInsertRows();
    }
    bin->data.subfoldercount = static_cast<int>(folders.size());
    emit dataChanged(index, index);
}

// Depth-first and recursive. Each node is marked fetched with its count taken from its own list,
// so the whole bin tree is complete without any volume access.
void FolderTreeModel::AddBinFolders(TreeNode* parent, const std::vector<BinFolder>& folders) {
    for (const BinFolder& f : folders) {
        auto node = std::make_unique<TreeNode>();
        node->parent = parent;
        node->row = static_cast<int>(parent->children.size());
        node->fetched = true;
        node->data.nodeType = NodeType::RecycleBin;
        node->data.Caption = f.caption;
        node->data.dustbin = f.dustbin;
        node->data.subfoldercount = static_cast<int>(f.children.size());
        TreeNode* added = node.get();
        parent->children.push_back(std::move(node));
        AddBinFolders(added, f.children);
    }
}

}  // namespace undelix::app
