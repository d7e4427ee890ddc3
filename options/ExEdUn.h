// The expression editor: a modal dialog in which a user writes an expression
// or a short script with the function catalogue at hand (categories, a
// filtered name list, example and description, operator buttons, field
// names, code completion). The caller sets FunctionTypes and the editor's
// text, runs it, and takes the text when it returns OK.
#pragma once

#include "TlyTypes.h"

#include <QDialog>
#include <QString>

#include <memory>

class QComboBox;
class QLabel;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QsciScintilla;
class QWidget;

namespace tly {
class SettingsStore;
}

namespace tly::desktop {
class FormStorage;
class TCompletionProposal;
class TdmTools;
}  // namespace tly::desktop

namespace tly::options {

// The caption under which a category is offered.
QString FunctionTypeCaption(TTlyFunctionType type);

// True when the whole of `name` matches `pattern` ("*" any run, also none;
// "?" exactly one character), the letters a-z of both taken upper-case.
bool MatchesSearchPattern(const QString& name, const QString& pattern);

// The letters a-z of a text upper-cased, everything else as it is.
QString UpperCaseAz(const QString& text);

class TExpressionFrm : public QDialog {
    Q_OBJECT

  public:
    // `store` keeps the window's placement (may be null: then nothing is
    // kept); `tools` gives the highlighter and the completion lists.
    TExpressionFrm(desktop::TdmTools* tools, SettingsStore* store, QWidget* parent = nullptr);
    ~TExpressionFrm() override;

    TTlyFunctionTypes FunctionTypes() const { return FFunctionTypes; }
    void SetFunctionTypes(const TTlyFunctionTypes& types);

    QsciScintilla* ExEdt;
    QListWidget* lbTypes;
    QLabel* lbl;
    QListWidget* lbFormulas;
    QListWidget* lb;  // hidden
    QComboBox* JvIncSearch;
    QListWidget* lbVariables;
    QWidget* JvPanel4;
    QPlainTextEdit* MDescr;
    QLabel* Label2;
    QPushButton* OKBtn;
    QPushButton* CancelBtn;
    desktop::TCompletionProposal* scp;

    void lbTypesClick();
    void JvIncSearchChange();
    void lbFormulasClick();
    void lbFormulasDblClick();
    void lbVariablesDblClick();
    void OperatorClick(const QString& caption);
    void OKBtnClick();
    // The searches made so far, separated by ";".
    QString SearchHistory() const;

  protected:
    void showEvent(QShowEvent* event) override;
    void done(int result) override;

  private:
    void InsertText(const QString& text);

    TTlyFunctionTypes FFunctionTypes;
    std::unique_ptr<desktop::FormStorage> fs;
    bool shownOnce_ = false;
};

}  // namespace tly::options
