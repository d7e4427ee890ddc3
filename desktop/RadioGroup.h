// A titled group of radio buttons with one item index (-1: none chosen).
#pragma once

#include <QButtonGroup>
#include <QGroupBox>
#include <QStringList>

namespace tly::desktop {

class RadioGroup : public QGroupBox {
    Q_OBJECT
    Q_PROPERTY(int itemIndex READ ItemIndex WRITE SetItemIndex NOTIFY ItemIndexChanged)

  public:
    RadioGroup(const QString& title, const QStringList& items, QWidget* parent = nullptr);

    int ItemIndex() const;
    void SetItemIndex(int index);
    int Count() const;
    QStringList Items() const;

  Q_SIGNALS:
    void ItemIndexChanged(int index);

  private:
    QButtonGroup* group_;
};

}  // namespace tly::desktop
