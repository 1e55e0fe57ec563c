/*
 * Implements table models that read rows straight from a core's vectors whenever the view asks,
 * instead of copying them. TCoreRowsModel keeps the headers and the row count taken at the last
 * Reset. TFileListModel reads FCore.List and FCore.Checked, and TFileViewModel reads FCore.Rows. A
 * tick from the user goes through setData into the core, then Ticked repaints the cell and calls
 * OnTicked. Reset must follow any whole change of the core's rows, and Known stops reads of rows
 * the core has dropped since then.
 */
#include "files/ui/file_list_model.h"

#include <QBrush>

#include "uikit/ui/uikit.h"

namespace zt {

using uikit::Q;

// ---- TCoreRowsModel

int TCoreRowsModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : static_cast<int>(FRows); }

// Children of a valid index get no columns, so the table stays flat; the column count is the
// header count.
int TCoreRowsModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(FHeaders.size());
}

// Only horizontal display-role headers come from FHeaders; any other orientation, role or
// out-of-range section gets the base class answer.
QVariant TCoreRowsModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= FHeaders.size())
        return QAbstractTableModel::headerData(section, orientation, role);
    return FHeaders[section];
}

// The count is read between beginResetModel and endResetModel, so the view switches to the new
// size in one step. Rows the core adds later stay hidden until the next Reset.
void TCoreRowsModel::Reset() {
    beginResetModel();
    FRows = CoreRows();
    endResetModel();
}

// With no rows, index(-1, 0) would be invalid, so the call returns early. Only column 0 is named
// because the tick lives there; e.g. 5 rows notify (0,0) to (4,0).
void TCoreRowsModel::TicksChanged() {
    if (FRows == 0) return;
    emit dataChanged(index(0, 0), index(static_cast<int>(FRows) - 1, 0), {Qt::CheckStateRole});
}

// The cell is repainted before OnTicked runs, so a handler that reads the view sees the new state.
void TCoreRowsModel::Ticked(const QModelIndex& index, bool on) {
    emit dataChanged(index, index, {Qt::CheckStateRole});
    if (OnTicked) OnTicked(index.row(), on);
}

// ---- TFileListModel

TFileListModel::TFileListModel(TFileMagCore& core, const QStringList& headers, QObject* parent)
    : TCoreRowsModel(headers, parent), FCore(core), FFolderIcon(uikit::Icon("folder")), FFileIcon(uikit::Icon("file")),
      FLockedIcon(uikit::Icon("file_locked")) {}

// A row is a folder only when its FL_IsFolder sub-item is exactly "1"; rows with fewer sub-items
// count as files.
bool TFileListModel::IsFolder(int row) const {
    if (row < 0 || !Known(static_cast<size_t>(row))) return false;
    const TListItem& r = FCore.List[static_cast<size_t>(row)];
    return r.SubItems.size() > FL_IsFolder && r.SubItems[FL_IsFolder] == "1";
}

// Column 0 shows the caption and column c shows sub-item c-1. For example, column 3 reads
// SubItems[2], and a row with only two sub-items gives an empty string there. Display, tool tip
// and accessible text share these values.
QVariant TFileListModel::data(const QModelIndex& index, int role) const {
    const size_t row = static_cast<size_t>(index.row());
    if (!index.isValid() || !Known(row)) return {};
    const TListItem& r = FCore.List[row];
    const int column = index.column();
    switch (role) {
        case Qt::DisplayRole:
        case Qt::ToolTipRole:
        case Qt::AccessibleTextRole: {
            if (column == 0) return Q(r.Caption);
            const size_t sub = static_cast<size_t>(column - 1);
            return sub < r.SubItems.size() ? Q(r.SubItems[sub]) : QString();
        }
        // Only column 0 has an icon: a folder, or a locked file when the FL_User sub-item holds a
        // name, or a plain file.
        case Qt::DecorationRole:
            if (column != 0) return {};
            if (IsFolder(index.row())) return FFolderIcon;
            return r.SubItems.empty() || r.SubItems[FL_User].empty() ? FFileIcon : FLockedIcon;
        // Checked may be shorter than List; rows past its end show unticked.
        case Qt::CheckStateRole:
            if (column != 0) return {};
            return row < FCore.Checked.size() && FCore.Checked[row] ? Qt::Checked : Qt::Unchecked;
        case Qt::ForegroundRole:
            // The checked-out user stands out.
            if (column == 1) return QBrush(Qt::red);
            return {};
        default: return {};
    }
}

// A tick is taken only in column 0, on a known row that has a slot in Checked, and is stored there
// as 1 or 0.
bool TFileListModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    const size_t row = static_cast<size_t>(index.row());
    if (!index.isValid() || role != Qt::CheckStateRole || index.column() != 0 || !Known(row) ||
        row >= FCore.Checked.size())
        return false;
    const bool on = value.toInt() == Qt::Checked;
    FCore.Checked[row] = on ? 1 : 0;
    Ticked(index, on);
    return true;
}

Qt::ItemFlags TFileListModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (index.column() == 0) f |= Qt::ItemIsUserCheckable;
    return f;
}

// Linear scan over the rows the view knows; with duplicate captions the first one wins.
int TFileListModel::RowOf(const QString& name) const {
    const std::string n = uikit::S(name);
    for (size_t i = 0; Known(i); ++i)
        if (FCore.List[i].Caption == n) return static_cast<int>(i);
    return -1;
}

// ---- TFileViewModel

namespace {
// The header order must match the column switch in data: name, source path, size, time, status.
QStringList FileViewHeaders(const TFileViewTexts& t) {
    return {Q(t.Name), Q(t.SourcePath), Q(t.Size), Q(t.ModifyTime), Q(t.Status)};
}
}  // namespace

TFileViewModel::TFileViewModel(TFileViewCore& core, bool checkBoxes, QObject* parent)
    : TCoreRowsModel(FileViewHeaders(core.Texts()), parent), FCore(core), FCheckBoxes(checkBoxes),
      FFileIcon(uikit::Icon("file")) {}

QVariant TFileViewModel::data(const QModelIndex& index, int role) const {
    const size_t row = static_cast<size_t>(index.row());
    if (!index.isValid() || !Known(row)) return {};
    const TFileViewRow& r = FCore.Rows[row];
    switch (role) {
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole:
            switch (index.column()) {
                case 0: return Q(r.Name);
                case 1: return Q(r.SourcePath);
                case 2: return Q(r.SizeKB);
                case 3: return Q(r.Time);
                case 4: return Q(r.Status);
                default: return {};
            }
        case Qt::DecorationRole: return index.column() == 0 ? QVariant(FFileIcon) : QVariant();
        // Without checkBoxes no check-state value is returned, so the view draws no box at all.
        case Qt::CheckStateRole:
            if (!FCheckBoxes || index.column() != 0) return {};
            return r.Checked ? Qt::Checked : Qt::Unchecked;
        default: return {};
    }
}

// The tick is written into the row's own Checked field, so it travels with the row through any
// later sort or search of the core.
bool TFileViewModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    const size_t row = static_cast<size_t>(index.row());
    if (!FCheckBoxes || !index.isValid() || role != Qt::CheckStateRole || index.column() != 0 || !Known(row))
        return false;
    const bool on = value.toInt() == Qt::Checked;
    FCore.Rows[row].Checked = on;
    Ticked(index, on);
    return true;
}

Qt::ItemFlags TFileViewModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (FCheckBoxes && index.column() == 0) f |= Qt::ItemIsUserCheckable;
    return f;
}

}  // namespace zt
