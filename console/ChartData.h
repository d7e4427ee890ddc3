// "/getdata.html": the data of the console's charts and lists. Runs the
// statement of the repository type's "<id>_sql.txt" and answers its rows as
// a JavaScript array literal: "[[" rows "]]", a row "[" values "]". The
// values of the columns 0 to n are written as quoted texts, later ones bare.
//
// "#Record_Id#" in a statement (also written '#Record_Id#') stands for the
// request's "record_id", bound as a parameter; the text is never pasted.
// Quoted values are escaped so that no value can leave its quotes or end
// the script element of a page ("</script>"); a bare value that is no plain
// number is written quoted as well.
#pragma once

#include <QString>

namespace tly {
class DbConnection;
}

namespace tly::console {

class TPageRegistry;

class TChartData {
  public:
    explicit TChartData(DbConnection& adc) : adc_(adc) {}

    // The answer for a statement text.
    QString GetChartData(const QString& sql, int n, const QString& recordId);

    // The file name of a chart id: "<id>_sql.txt".
    static QString SqlFileOfId(int id) { return QString::number(id) + QStringLiteral("_sql.txt"); }
    // A request value that must be an integer. Throws TlyError "'<text>' is
    // not a valid integer value".
    static int RequestInteger(const QString& value);
    // A text as a single-quoted JavaScript string.
    static QString QuoteJs(const QString& text);
    // A bare value: as it is when it is a plain number or empty, else quoted.
    static QString BareJs(const QString& text);

    static void Register(TPageRegistry& pages);

  private:
    DbConnection& adc_;
};

}  // namespace tly::console
