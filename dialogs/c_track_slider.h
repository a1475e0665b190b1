// SPDX-License-Identifier: GPL-3.0-or-later
// A slider that reports the end of each user interaction (mouse release, key release, wheel),
// and the number box beside it that takes typed values.
#pragma once

#include <optional>

#include <QLineEdit>
#include <QPointer>
#include <QSlider>

class QLabel;

namespace veltane {

// A settings slider that says when the user lets it go.
class CTrackSlider : public QSlider {
    Q_OBJECT

public:
    explicit CTrackSlider(Qt::Orientation orientation, QWidget* parent = nullptr);

signals:
    // Emitted after the slider has taken the event's value change, so a handler reads the
    // final position; once per interaction.
    void endTrack();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
};

// A slider's number box: shows the value, and takes a typed one on Enter or when the focus
// leaves. Text outside [minimum, maximum] or that is no number is refused: the box shows the
// stored value again and a word under it says what was refused and what the box takes.
class CValueEdit : public QLineEdit {
    Q_OBJECT

public:
    // percent: the value is shown as "150%"; a typed "%" is then optional.
    CValueEdit(double minimum, double maximum, bool percent, QWidget* parent = nullptr);

    // Shows a value the page stored; an entry that is rejected returns to it.
    void ShowValue(const QString& text);
    // The typed number, or nothing when `text` is not a number within the range.
    std::optional<double> Parse(const QString& text) const;
    // The word under the box about the last refused entry; empty when none shows.
    QString Refusal() const;

signals:
    // A valid number was entered; the page stores it and shows it through ShowValue.
    void valueEntered(double value);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void Commit();
    void Refuse(const QString& typed);
    void HideRefusal();

    double m_minimum;
    double m_maximum;
    bool m_percent;
    QString m_shown;
    // Over the window, not in its layout: the page keeps its design.
    QPointer<QLabel> m_refusal;
};

}  // namespace veltane
