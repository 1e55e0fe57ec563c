// The file manager's list as a table over the core's rows: nothing is copied per row, so a folder of
// any size is shown at once (the view asks only for the rows it paints), and a sort or a new folder
// is one reset.
#pragma once

#include <QAbstractTableModel>
#include <QIcon>
#include <QStringList>

#include "files/file_manager.h"

namespace zt {

class TFileListModel : public QAbstractTableModel {
public:
    TFileListModel(TFileMagCore& core, const QStringList& headers, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // The core's rows changed as a whole (a new folder, a sort, an added row).
    void Reset();
    // The core's ticks changed (check all).
    void TicksChanged();
    // The row whose caption is name, -1 when none.
    int RowOf(const QString& name) const;
    // Whether the row is a folder.
    bool IsFolder(int row) const;

    // A tick set by the user (not by Reset or TicksChanged).
    std::function<void(int row, bool checked)> OnTicked;

private:
    TFileMagCore& FCore;
    QStringList FHeaders;
    size_t FRows = 0;  // the rows the view knows of (the core's count at the last reset)
    QIcon FFolderIcon, FFileIcon, FLockedIcon;
};

}  // namespace zt
