// SPDX-License-Identifier: GPL-3.0-or-later
#include "LunaStyle.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QLabel>
#include <QLineEdit>
#include <QLinearGradient>
#include <QListWidget>
#include <QPainter>
#include <QStackedWidget>
#include <QStatusBar>
#include <QStyleFactory>
#include <QStyleOption>
#include <QTabWidget>

namespace {

// Colours that standardPalette and the painting code share; one-off colours stand inline where
// they are drawn.
const QColor kFace(0xEC, 0xE9, 0xD8);
const QColor kText(0x00, 0x00, 0x00);
const QColor kDisabledText(0xAC, 0xA8, 0x99);
const QColor kSelection(0x31, 0x6A, 0xC5);
const QColor kButtonBorder(0x00, 0x3C, 0x74);
const QColor kHotBorder(0xE5, 0xA0, 0x1A);
const QColor kFocusBorder(0x31, 0x6A, 0xC5);
const QColor kFieldBorder(0x7F, 0x9D, 0xB9);
const QColor kPaneBorder(0x91, 0x9B, 0x9C);
const QColor kPaneFace(0xFC, 0xFC, 0xFE);
const QColor kGroupBorder(0xD0, 0xD0, 0xBF);
const QColor kGroupTitle(0x00, 0x46, 0xD5);
const QColor kScrollGroove(0xF4, 0xF3, 0xEE);
const QColor kLineButton(0xC1, 0xD3, 0xFB);
const QColor kPanelLight(0xD6, 0xD2, 0xC2);
const QColor kPanelDark(0xAC, 0xA8, 0x99);
const QColor kCornerBorder(0xCC, 0xCC, 0xCC);
const QColor kTipFace(0xFF, 0xFF, 0xE1);

// Both a scroll bar's thickness (pixelMetric) and the longest length of each line-step square
// (scrollBarRect).
constexpr int kScrollBarExtent = 16;
constexpr int kScrollBarSliderMin = 20;
// The fixed row height of QListWidget items, set in sizeFromContents.
constexpr int kListItemHeight = 13;

// One gradient stop: a position from 0 to 1 and its colour.
struct Stop
{
    qreal at;
    QColor color;
};

// A rounded panel of one pixel's border over a vertical or horizontal gradient, as a box of
// the old theme is drawn.
void drawPanel(QPainter* painter, const QRect& rect, const QColor& border, std::initializer_list<Stop> stops,
               qreal radius, Qt::Orientation gradient = Qt::Vertical)
{
    // Below two pixels the inset box would be empty, so nothing is drawn.
    if (rect.width() < 2 || rect.height() < 2)
        return;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    // The half-pixel inset puts the antialiased one-pixel pen on pixel centres, so the border
    // stays sharp and inside rect.
    const QRectF box = QRectF(rect).adjusted(0.5, 0.5, -0.5, -0.5);
    QLinearGradient fill(box.topLeft(), gradient == Qt::Vertical ? box.bottomLeft() : box.topRight());
    for (const Stop& s : stops)
        fill.setColorAt(s.at, s.color);
    // A single stop gives a plain fill rather than a gradient.
    painter->setBrush(stops.size() == 1 ? QBrush(stops.begin()->color) : QBrush(fill));
    painter->setPen(QPen(border, 1));
    painter->drawRoundedRect(box, radius, radius);
    painter->restore();
}

void drawFrame(QPainter* painter, const QRect& rect, const QColor& color)
{
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, false);
    painter->setPen(color);
    painter->setBrush(Qt::NoBrush);
    // A one-pixel pen draws one pixel past drawRect's width and height, so the rectangle shrinks
    // by one to cover just rect's outer pixels.
    painter->drawRect(rect.adjusted(0, 0, -1, -1));
    painter->restore();
}

bool isField(const QWidget* widget)
{
    // The widgets given a one-pixel frame width in pixelMetric.
    return qobject_cast<const QAbstractScrollArea*>(widget) || qobject_cast<const QLineEdit*>(widget);
}

bool isStatusBarLabel(const QWidget* widget)
{
    return qobject_cast<const QLabel*>(widget) && qobject_cast<const QStatusBar*>(widget->parentWidget());
}

// A tab widget's page, which shows the window's face inside the pane's paler frame.
bool isTabPage(const QWidget* widget)
{
    // A tab page sits in the tab widget's QStackedWidget, so both parents must match.
    const QWidget* stack = widget->parentWidget();
    return qobject_cast<const QStackedWidget*>(stack) &&
           qobject_cast<const QTabWidget*>(stack->parentWidget());
}

// A push button's face, and the arrow of a button with a menu; nothing for a flat button
// that is not pressed.
void drawButtonBevel(const QStyle* style, const QStyleOptionButton* button, QPainter* painter,
                     const QWidget* widget)
{
    // A flat button is drawn only while pressed or checked.
    if (button->features & QStyleOptionButton::Flat &&
        !(button->state & (QStyle::State_Sunken | QStyle::State_On)))
        return;
    style->drawPrimitive(QStyle::PE_PanelButtonCommand, button, painter, widget);
    if (button->features & QStyleOptionButton::HasMenu) {
        QStyleOption arrow = *button;
        const int size = style->pixelMetric(QStyle::PM_MenuButtonIndicator, button, widget);
        // The arrow takes a strip as wide as the indicator, two pixels in from the right edge,
        // over the full height.
        arrow.rect = QRect(button->rect.right() - size - 2, button->rect.top(), size, button->rect.height());
        style->drawPrimitive(QStyle::PE_IndicatorArrowDown, &arrow, painter, widget);
    }
}

// Each tab stands as a button, with a margin of one pixel above and to the left and two below
// and to the right.
void drawTabShape(const QStyleOptionTab* tab, QPainter* painter)
{
    // Example: a tab rect at (0,0) sized 80×20 gives a face at (1,1) sized 77×17.
    const QRect face = tab->rect.adjusted(1, 1, -2, -2);
    const bool selected = tab->state & QStyle::State_Selected;
    QColor border = selected ? kHotBorder : kButtonBorder;
    if (selected)
        drawPanel(painter, face, border, {{0, QColor(0xE3, 0xE2, 0xDA)}, {1, Qt::white}}, 3);
    else
        drawPanel(painter, face, border, {{0, Qt::white}, {1, QColor(0xEC, 0xEB, 0xE6)}}, 3);
    // Tab bars are skipped in PE_FrameFocusRect, so this dotted rectangle is a tab's only focus
    // mark.
    if (tab->state & QStyle::State_HasFocus) {
        painter->save();
        painter->setPen(QPen(kText, 1, Qt::DotLine));
        painter->setBrush(Qt::NoBrush);
        painter->drawRect(face.adjusted(0, 0, -1, -1));
        painter->restore();
    }
}

// The frame shapes drawn as a field's one-pixel border.
bool isPlainFrame(QFrame::Shape shape)
{
    // Other shapes, such as lines, are left to the base style by CE_ShapedFrame.
    return shape == QFrame::StyledPanel || shape == QFrame::Panel || shape == QFrame::Box ||
           shape == QFrame::WinPanel;
}

// The groove is the whole bar: the slider runs over it all, and the squares that step a line at
// either end lie under it, showing where it does not cover them.
QRect scrollBarRect(const QStyleOptionSlider* bar, QStyle::SubControl sub)
{
    // Example: a vertical bar 200 high, range 0–100, page 10: slider = 10·200/110 = 18, raised to
    // 20; at position 50, start = 90 over a span of 180, so the sub page is 0–90, the slider
    // 90–110 and the add page 110–200.
    const QRect r = bar->rect;
    const bool horizontal = bar->orientation == Qt::Horizontal;
    const int length = horizontal ? r.width() : r.height();
    // In 64 bits, since maximum − minimum of two ints can overflow an int.
    const qint64 range = qint64(bar->maximum) - bar->minimum;
    int slider = length;
    // With no range the slider fills the whole length and the page areas are empty.
    if (range > 0) {
        const qint64 page = qMax(bar->pageStep, 1);
        slider = int(page * length / (range + page));
        // The minimum is capped at the length, so a bar shorter than 20 pixels still holds its
        // slider.
        slider = qBound(qMin(kScrollBarSliderMin, length), slider, length);
    }
    const int start = QStyle::sliderPositionFromValue(bar->minimum, bar->maximum, bar->sliderPosition,
                                                      length - slider, bar->upsideDown);
    const auto along = [&](int from, int size) {
        return horizontal ? QRect(r.x() + from, r.y(), size, r.height())
                          : QRect(r.x(), r.y() + from, r.width(), size);
    };
    // Capped at half the length so the two squares never overlap: a bar 24 long gets squares of
    // 12.
    const int square = qMin(kScrollBarExtent, length / 2);
    switch (sub) {
    case QStyle::SC_ScrollBarGroove:
        return r;
    case QStyle::SC_ScrollBarSubLine:
        return along(0, square);
    case QStyle::SC_ScrollBarAddLine:
        return along(length - square, square);
    case QStyle::SC_ScrollBarSlider:
        return along(start, slider);
    case QStyle::SC_ScrollBarSubPage:
        return along(0, start);
    case QStyle::SC_ScrollBarAddPage:
        return along(start + slider, length - start - slider);
    default:
        return {};
    }
}

QRect groupBoxRect(const QStyleOptionGroupBox* box, QStyle::SubControl sub, const QWidget* widget)
{
    switch (sub) {
    case QStyle::SC_GroupBoxFrame:
        return box->rect;
    case QStyle::SC_GroupBoxLabel: {
        // Inside the frame's top edge, six pixels in, with two of padding either side.
        const QFontMetrics fm = widget ? widget->fontMetrics() : box->fontMetrics;
        const int width = fm.size(Qt::TextShowMnemonic, box->text).width() + 4;
        // Example: text 50 wide gives width 54 at x+7, then trimmed by two each side to x+9, width
        // 50; it is never wider than the frame less eight.
        return QRect(box->rect.left() + 7, box->rect.top() + 1, qMin(width, box->rect.width() - 8),
                     fm.height())
            .adjusted(2, 0, -2, 0);
    }
    case QStyle::SC_GroupBoxContents: {
        const QFontMetrics fm = widget ? widget->fontMetrics() : box->fontMetrics;
        // Contents start below the title's line; with no title only the one-pixel border is left
        // out.
        return box->rect.adjusted(1, box->text.isEmpty() ? 1 : fm.height() + 1, -1, -1);
    }
    default:
        return {};
    }
}

} // namespace

// Everything this class does not draw or measure falls to Fusion, which QProxyStyle owns and
// deletes.
LunaStyle::LunaStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion")))
{
    setObjectName(QStringLiteral("Luna"));
}

QPalette LunaStyle::standardPalette() const
{
    // In QPalette's order: window text and text kText, button and window kFace, light, bright text
    // and base white, dark kPanelDark, mid kPanelLight.
    QPalette palette(kText, kFace, Qt::white, kPanelDark, kPanelLight, kText, Qt::white, Qt::white, kFace);
    palette.setColor(QPalette::ButtonText, kText);
    palette.setColor(QPalette::Highlight, kSelection);
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::ToolTipBase, kTipFace);
    palette.setColor(QPalette::ToolTipText, kText);
    palette.setColor(QPalette::PlaceholderText, kDisabledText);
    palette.setColor(QPalette::Link, kGroupTitle);
    // Disabled text in all three roles takes one grey.
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, kDisabledText);
    // A disabled field shows the face colour instead of a white base.
    palette.setColor(QPalette::Disabled, QPalette::Base, kFace);
    return palette;
}

void LunaStyle::polish(QPalette& palette)
{
    // Whatever palette is passed is replaced whole, so the system palette never shows through.
    palette = standardPalette();
}

void LunaStyle::polish(QWidget* widget)
{
    // The base style polishes first; unpolish undoes these changes before handing back to the base
    // style, in reverse order.
    QProxyStyle::polish(widget);
    // The page then fills itself with the Window colour over the pane's own fill.
    if (isTabPage(widget))
        widget->setAutoFillBackground(true);
    // The panels' text stands four pixels inside their frames.
    if (isStatusBarLabel(widget))
        static_cast<QLabel*>(widget)->setIndent(4);
}

void LunaStyle::unpolish(QWidget* widget)
{
    if (isTabPage(widget))
        widget->setAutoFillBackground(false);
    // -1 gives QLabel its default indent back.
    if (isStatusBarLabel(widget))
        static_cast<QLabel*>(widget)->setIndent(-1);
    QProxyStyle::unpolish(widget);
}

void LunaStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                              const QWidget* widget) const
{
    const QRect& r = option->rect;
    const bool enabled = option->state & State_Enabled;
    switch (element) {
    case PE_PanelButtonCommand:
    case PE_PanelButtonBevel:
    case PE_PanelButtonTool: {
        const bool down = option->state & (State_Sunken | State_On);
        const bool hot = enabled && (option->state & State_MouseOver);
        // A disabled button gets a flat face whatever its other states.
        if (!enabled) {
            drawPanel(painter, r, QColor(0xC9, 0xC7, 0xBA), {{0, QColor(0xF5, 0xF4, 0xEA)}}, 3);
            return;
        }
        // Focus outranks hover for the border colour.
        const QColor border = (option->state & State_HasFocus) ? kFocusBorder
                              : hot                            ? kHotBorder
                                                               : kButtonBorder;
        // A pressed fill wins over the hover fill, while the border still follows focus or hover.
        if (down)
            drawPanel(painter, r, border,
                      {{0, QColor(0xCD, 0xCA, 0xC3)},
                       {0.15, QColor(0xE3, 0xE2, 0xDA)},
                       {1, QColor(0xEF, 0xEE, 0xEA)}},
                      3);
        else if (hot)
            drawPanel(painter, r, border,
                      {{0, Qt::white}, {0.85, QColor(0xFD, 0xF4, 0xDE)}, {1, QColor(0xF8, 0xB3, 0x30)}}, 3);
        else
            drawPanel(painter, r, border,
                      {{0, Qt::white}, {0.85, QColor(0xF0, 0xF0, 0xEA)}, {1, QColor(0xD6, 0xD0, 0xC5)}}, 3);
        return;
    }
    // A default button gets no extra frame and looks like the others.
    case PE_FrameDefaultButton:
        return;
    case PE_FrameFocusRect:
        // A button, a tab and a list show their focus by their borders, the old theme's way.
        if (qobject_cast<const QAbstractButton*>(widget) || qobject_cast<const QTabBar*>(widget))
            return;
        // Focus rectangles of every other widget come from Fusion.
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        return;
    case PE_FrameTabWidget:
        // The pane's paler fill, then its one-pixel frame.
        painter->fillRect(r, kPaneFace);
        drawFrame(painter, r, kPaneBorder);
        return;
    case PE_FrameTabBarBase:
        // No base line is drawn under the tabs.
        return;
    case PE_FrameGroupBox:
        // A rounded frame filled with the face colour; the title is painted over it in
        // CC_GroupBox.
        drawPanel(painter, r, kGroupBorder, {{0, kFace}}, 3);
        return;
    case PE_Frame:
    case PE_FrameLineEdit:
        drawFrame(painter, r, kFieldBorder);
        return;
    case PE_PanelLineEdit:
        painter->fillRect(r, option->palette.brush(QPalette::Base));
        // A line edit whose frame has zero line width gets the fill but no border.
        if (const auto* frame = qstyleoption_cast<const QStyleOptionFrame*>(option);
            frame && frame->lineWidth > 0)
            drawFrame(painter, r, kFieldBorder);
        return;
    case PE_PanelScrollAreaCorner:
        painter->fillRect(r, Qt::white);
        drawFrame(painter, r, kCornerBorder);
        return;
    case PE_PanelStatusBar:
        painter->fillRect(r, kFace);
        // A one-pixel light line along the bar's top.
        painter->fillRect(QRect(r.left(), r.top(), r.width(), 1), kPanelLight);
        return;
    case PE_FrameStatusBarItem: {
        // Around each panel, as a sunken field: darker above and to the left.
        const QRect panel = r.adjusted(1, 1, -1, -1);
        // Light bottom and right edges go first and dark top and left edges after, so the
        // top-right and bottom-left corners end dark.
        painter->fillRect(QRect(panel.left(), panel.bottom(), panel.width(), 1), kPanelLight);
        painter->fillRect(QRect(panel.right(), panel.top(), 1, panel.height()), kPanelLight);
        painter->fillRect(QRect(panel.left(), panel.top(), panel.width(), 1), kPanelDark);
        painter->fillRect(QRect(panel.left(), panel.top(), 1, panel.height()), kPanelDark);
        return;
    }
    case PE_PanelTipLabel:
        painter->fillRect(r, kTipFace);
        drawFrame(painter, r, kText);
        return;
    default:
        QProxyStyle::drawPrimitive(element, option, painter, widget);
    }
}

void LunaStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                            const QWidget* widget) const
{
    switch (element) {
    case CE_PushButtonBevel:
        if (const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option))
            drawButtonBevel(this, button, painter, widget);
        return;
    case CE_TabBarTabShape:
        if (const auto* tab = qstyleoption_cast<const QStyleOptionTab*>(option))
            drawTabShape(tab, painter);
        return;
    case CE_ShapedFrame:
        if (const auto* frame = qstyleoption_cast<const QStyleOptionFrame*>(option)) {
            // NoFrame draws nothing; the four plain shapes get the field border; other shapes, and
            // options that are not frame options, go to Fusion.
            if (frame->frameShape == QFrame::NoFrame)
                return;
            if (isPlainFrame(frame->frameShape)) {
                drawFrame(painter, frame->rect, kFieldBorder);
                return;
            }
        }
        QProxyStyle::drawControl(element, option, painter, widget);
        return;
    case CE_ScrollBarSlider:
        if (const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option)) {
            // The gradient runs across the slider: a vertical bar's slider is shaded left to
            // right.
            const Qt::Orientation across = bar->orientation == Qt::Vertical ? Qt::Horizontal : Qt::Vertical;
            drawPanel(painter, option->rect, Qt::white,
                      {{0, QColor(0xC9, 0xD8, 0xFC)}, {1, QColor(0xB4, 0xC8, 0xF6)}}, 2, across);
        }
        return;
    case CE_ScrollBarAddPage:
    case CE_ScrollBarSubPage:
        // The page areas show the groove colour.
        painter->fillRect(option->rect, kScrollGroove);
        return;
    case CE_ScrollBarAddLine:
    case CE_ScrollBarSubLine:
    case CE_ScrollBarFirst:
    case CE_ScrollBarLast:
        // CC_ScrollBar below paints the line squares itself, so these elements draw nothing.
        return;
    default:
        QProxyStyle::drawControl(element, option, painter, widget);
    }
}

void LunaStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                                   QPainter* painter, const QWidget* widget) const
{
    switch (control) {
    case CC_ScrollBar:
        if (const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option)) {
            // Painted in this order because the slider lies over the groove and may cover the end
            // squares.
            painter->fillRect(bar->rect, kScrollGroove);
            QStyleOptionSlider part = *bar;
            for (SubControl line : {SC_ScrollBarSubLine, SC_ScrollBarAddLine}) {
                part.rect = subControlRect(control, bar, line, widget);
                drawPanel(painter, part.rect, Qt::white, {{0, kLineButton}}, 2);
            }
            part.rect = subControlRect(control, bar, SC_ScrollBarSlider, widget);
            // A slider rect of no size is skipped.
            if (part.rect.isValid())
                drawControl(CE_ScrollBarSlider, &part, painter, widget);
        }
        return;
    case CC_GroupBox:
        if (const auto* box = qstyleoption_cast<const QStyleOptionGroupBox*>(option)) {
            QStyleOptionFrame frame;
            // Only the QStyleOption part is copied, since PE_FrameGroupBox needs just the rect and
            // state.
            frame.QStyleOption::operator=(*box);
            frame.rect = box->rect;
            drawPrimitive(PE_FrameGroupBox, &frame, painter, widget);
            if (!box->text.isEmpty()) {
                const QRect title = subControlRect(control, box, SC_GroupBoxLabel, widget);
                painter->save();
                // The title's colour depends on the box's enabled state.
                painter->setPen(box->state & State_Enabled ? kGroupTitle : kDisabledText);
                painter->drawText(title, Qt::AlignLeft | Qt::AlignTop | Qt::TextShowMnemonic, box->text);
                painter->restore();
            }
        }
        return;
    default:
        QProxyStyle::drawComplexControl(control, option, painter, widget);
    }
}

QRect LunaStyle::subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl sub,
                                const QWidget* widget) const
{
    if (control == CC_ScrollBar) {
        const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option);
        // Geometry of both controls comes from the helpers above; an option of the wrong type
        // gives an empty rect.
        return bar ? scrollBarRect(bar, sub) : QRect();
    }
    if (control == CC_GroupBox) {
        const auto* box = qstyleoption_cast<const QStyleOptionGroupBox*>(option);
        return box ? groupBoxRect(box, sub, widget) : QRect();
    }
    return QProxyStyle::subControlRect(control, option, sub, widget);
}

int LunaStyle::pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const
{
    switch (metric) {
    case PM_ScrollBarExtent:
        return kScrollBarExtent;
    case PM_ScrollBarSliderMin:
        return kScrollBarSliderMin;
    case PM_DefaultFrameWidth:
        // One pixel for fields, and for bare frame options drawn with no widget; everything else
        // asks Fusion.
        if (isField(widget) || (option && qstyleoption_cast<const QStyleOptionFrame*>(option) && !widget))
            return 1;
        break;
    case PM_TabBarTabHSpace:
        // Ten pixels of padding and a pixel of border either side, and the margins.
        return 2 * 10 + 2 + 3;
    case PM_TabBarTabVSpace:
        // 2·2 + 2 + 3 = 9 pixels in all.
        return 2 * 2 + 2 + 3;
    case PM_TabBarTabShiftHorizontal:
    case PM_TabBarTabShiftVertical:
    case PM_TabBarTabOverlap:
    case PM_TabBarBaseOverlap:
    case PM_TabBarBaseHeight:
    case PM_ButtonShiftHorizontal:
    case PM_ButtonShiftVertical:
        // Zero shifts: a pressed button or a selected tab keeps its contents where they were.
        return 0;
    default:
        break;
    }
    return QProxyStyle::pixelMetric(metric, option, widget);
}

QSize LunaStyle::sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& contents,
                                  const QWidget* widget) const
{
    switch (type) {
    case CT_TabBarTab:
        // Nothing is added here; the tab's padding comes from the tab-space metrics above.
        return contents;
    case CT_PushButton:
        // Six pixels of padding and a pixel of border either side, two above and below.
        return contents + QSize(2 * 6 + 2, 2 * 2 + 2);
    case CT_ItemViewItem:
        if (qobject_cast<const QListWidget*>(widget)) {
            QSize size = QProxyStyle::sizeFromContents(type, option, contents, widget);
            // The row height is fixed at 13 whatever the font gives; the width stays Fusion's.
            size.setHeight(kListItemHeight);
            return size;
        }
        break;
    default:
        break;
    }
    return QProxyStyle::sizeFromContents(type, option, contents, widget);
}

int LunaStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                         QStyleHintReturn* returnData) const
{
    switch (hint) {
    case SH_ScrollBar_Transient:
        // Scroll bars stay shown at all times instead of fading out.
        return 0;
    case SH_TabBar_Alignment:
        return Qt::AlignLeft;
    default:
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
}
