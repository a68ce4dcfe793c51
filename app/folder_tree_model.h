// The folder tree: "All deleted Files", the root, "Recycle Bin", the lost entries and (after a
// search by content) "Found by content" on top;
// a folder's children are fetched on the volume worker when it is first expanded.  Nodes
// point at the volume's records and never copy them.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <QAbstractItemModel>
#include <QIcon>

#include "undelfs_loader.h"

namespace undelix::app {

enum class NodeType : uint8_t {
    Regular = 0,
    LostFolders = 1,
    LostFileNames = 2,
    RecycleBin = 3,
    AllDeletedFiles = 4
};

struct NodeData {
    PItemData entry = nullptr;
    void* dustbin = nullptr;
    NodeType nodeType = NodeType::Regular;
    QString Caption;
    int subfoldercount = 0;
    bool deleted = false;
    bool hasdeletedchildren = false;
};

class FolderTreeModel : public QAbstractItemModel {
    Q_OBJECT
public:
    enum Roles { NodeTypeRole = Qt::UserRole + 1, EntryRole };

    explicit FolderTreeModel(QObject* parent = nullptr);
    ~FolderTreeModel() override;

    // Facts of the top nodes, gathered on the worker before the tree is built.
    struct Base {
        UndelfsHandle volume = UNDELFS_NO_VOLUME;
        PItemData root = nullptr;
        PItemData lost = nullptr;
        QString lostCaption;
        int rootSubFolders = 0;
        bool rootHasDeleted = false;
        // "Found by content": the files the search of free space found, when it ran.
        PItemData carved = nullptr;
        int carvedSubFolders = 0;
    };
    // Whether a sub-folder is shown under the tool bar's filters (worker thread); `hasDeleted`
    // gets the library's answer when given.
    static bool FolderShown(UndelfsHandle volume, PItemData folder, bool deletedOnly, bool hideEmpty,
                            bool* hasDeleted = nullptr);
    // Runs the library's questions for the top nodes (worker thread).
    static Base QueryBase(UndelfsHandle volume, const QString& lostCaption);

    void Build(const Base& base);
    void Clear();

    // The Recycle Bin node's reader and, below it, one node per recycled folder (kind
    // NodeType::RecycleBin, `dustbin` the folder's entry), all known up front.
    struct BinFolder {
        QString caption;
        void* dustbin = nullptr;
        std::vector<BinFolder> children;
    };
    void SetBin(void* recycler, const std::vector<BinFolder>& folders);

    // The two filters of the tool bar; the tree must be rebuilt to apply them.
    void SetFilters(bool deletedOnly, bool hideEmpty);

    const NodeData* node(const QModelIndex& index) const;
    QModelIndex AllNodeIndex() const;
    QModelIndex RootNodeIndex() const;
    QModelIndex BinNodeIndex() const;
    QModelIndex LostNodeIndex() const;
    // Below the lost entries, when the scan searched free space by content.
    QModelIndex CarvedNodeIndex() const;
    // Whether child fetches are still running.
    bool Fetching() const { return fetching_ > 0; }

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    bool hasChildren(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;

    static QIcon NodeIcon(int imageIndex);

signals:
    // A node's children arrived (also when there were none).
    void ChildrenFetched(const QModelIndex& parent);

private:
    struct TreeNode;
    struct Child {
        PItemData item;
        bool hasDeleted;
        int subFolders;
    };
    TreeNode* NodeOf(const QModelIndex& index) const;
    QModelIndex IndexOf(TreeNode* node) const;
    void Insert(TreeNode* node, uint64_t generation, std::vector<Child> children);
    void AddBinFolders(TreeNode* parent, const std::vector<BinFolder>& folders);

    std::vector<std::unique_ptr<TreeNode>> top_;
    UndelfsHandle volume_ = UNDELFS_NO_VOLUME;
    bool deletedOnly_ = false;
    bool hideEmpty_ = false;
    uint64_t generation_ = 0;
    int fetching_ = 0;
};

}  // namespace undelix::app
