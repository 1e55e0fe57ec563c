// The file manager's list as a table over the core's rows: nothing is copied per row, so a folder of
// any size is shown at once (the view asks only for the rows it paints), and a sort or a new folder
// is one reset.
#pragma once

#include <QAbstractTableModel>
#include <QIcon>
#include <QStringList>

#include <functional>

#include "files/file_manager.h"
#include "files/file_view.h"

namespace zt {

// What the file tables share: the rows the view knows of (the core's count at the last reset), the
// column headers and the tick column. A subclass reads its core's rows.
class TCoreRowsModel : public QAbstractTableModel {
public:
    TCoreRowsModel(const QStringList& headers, QObject* parent) : QAbstractTableModel(parent), FHeaders(headers) {}

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // The core's rows changed as a whole (a new folder, a sort, a search, an added row).
    void Reset();
    // The core's ticks changed (check all).
    void TicksChanged();

    // A tick set by the user (not by Reset or TicksChanged).
    std::function<void(int row, bool checked)> OnTicked;

protected:
    // The core's count of rows now.
    virtual size_t CoreRows() const = 0;
    // Whether row is one the view knows of and the core still has.
    bool Known(size_t row) const { return row < FRows && row < CoreRows(); }
    // A tick set by the user on a known row: reported and shown.
    void Ticked(const QModelIndex& index, bool on);

private:
    QStringList FHeaders;
    size_t FRows = 0;
};

class TFileListModel : public TCoreRowsModel {
public:
    TFileListModel(TFileMagCore& core, const QStringList& headers, QObject* parent = nullptr);

    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // The row whose caption is name, -1 when none.
    int RowOf(const QString& name) const;
    // Whether the row is a folder.
    bool IsFolder(int row) const;

private:
    size_t CoreRows() const override { return FCore.List.size(); }
    TFileMagCore& FCore;
    QIcon FFolderIcon, FFileIcon, FLockedIcon;
};

// The file list windows' table (name, source path, size, time, status) over TFileViewCore's rows,
// with a tick per row when checkBoxes: a tick is written into the row itself.
class TFileViewModel : public TCoreRowsModel {
public:
    TFileViewModel(TFileViewCore& core, bool checkBoxes, QObject* parent = nullptr);

    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    size_t CoreRows() const override { return FCore.Rows.size(); }
    TFileViewCore& FCore;
    bool FCheckBoxes;
    QIcon FFileIcon;
};

}  // namespace zt
