#pragma once

#include "evaluation/Evaluation.h"

#include <QWidget>

#include <array>
#include <functional>

class PrintComponents;
class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QPushButton;
class QSortFilterProxyModel;
class QSpinBox;
class QTabWidget;
class QTableView;
class TShape;

namespace dataview {

class EvaluationLoading;
class EvaluationModel;

// The sheet "Auswertungen": fetches the complete wearer and item lists on
// "Berechnen" and shows the four views computed from them, each in its own
// grid sorted by a header click, narrowed by living area and wearer, exported
// to its CSV file and printed through its report project. A change of the
// settings or filters computes the views again from the lists fetched last.
class EvaluationPage : public QWidget
{
    Q_OBJECT

public:
    explicit EvaluationPage(std::function<PrintComponents *()> printing, QWidget *parent = nullptr);
    ~EvaluationPage() override;

    QPushButton *BitBtnAuswBerechnen;
    TShape *ShapeStatusAusw;
    QLineEdit *DatenAusw;
    QDateEdit *DateEditStichtag;
    QSpinBox *SpinEditUeberfaellig;
    QSpinBox *SpinEditVerschleiss;
    QSpinBox *SpinEditWochen;
    QComboBox *ComboBoxWohnbereich;
    QComboBox *ComboBoxTraeger;
    QPushButton *BitBtnAuswExport;
    QPushButton *BitBtnAuswDrucken;
    QLabel *LabelHinweis;
    QTabWidget *TabViews;
    std::array<QTableView *, 4> grids{};

    void BitBtnAuswBerechnenClick();
    void BitBtnAuswExportClick();
    void BitBtnAuswDruckenClick();

    // Computes the views from these rows (in the item and wearer grids' columns).
    void setLists(const QList<QStringList> &itemRows, const QList<QStringList> &wearerRows);
    evaluation::Settings settings() const;
    evaluation::View currentView() const;
    // A view as its grid shows it: filtered, in the grid's order.
    evaluation::Table shownTable(evaluation::View view) const;
    bool isLoading() const;

signals:
    // The views have been computed from newly fetched lists.
    void computed();

private:
    void layOut();
    void recompute();
    void fillFilters();
    void buttonControl(bool on);

    std::function<PrintComponents *()> m_printing;
    EvaluationLoading *m_loading;
    std::array<EvaluationModel *, 4> m_models{};
    std::array<QSortFilterProxyModel *, 4> m_sorted{};
    evaluation::Lists m_lists;
    bool m_haveLists = false;
};

} // namespace dataview
