/*
 * Checks the geometry of the bubble outline and the width a bubble is offered. The shape tests
 * build a path for a rectangle and examine its stored points, its bounds and whether sample
 * positions lie inside. The width tests check first the rule for a single width, then the
 * measuring sequence that applies it to a child. Expected coordinates follow from fixed distances
 * for the tail and a corner radius limited to 16.
 */
#include "views/chat/ChatBubbleWidthLayout.h"
#include "views/chat/MessengerBubbleShape.h"

#include <gtest/gtest.h>

#include <QTransform>

namespace {

// Lists the coordinates of every path element, including the control points of curves, so a point
// found here need not lie on the visible outline.
QList<QPointF> points(const QPainterPath& path)
{
    QList<QPointF> out;
    for (int i = 0; i < path.elementCount(); ++i)
        out.append(QPointF(path.elementAt(i).x, path.elementAt(i).y));
    return out;
}

} // namespace

// The radius is half the smaller side, at most 16. A height of 20 gives 10, while a width of 40
// would give 20 and is capped.
TEST(BubbleShapeTest, CornerRadiusFollowsTheSmallerSideUpTo16)
{
    struct Case { QRectF rect; qreal r; };
    const Case cases[] = {
        { QRectF(0, 0, 200, 40), 16 },
        { QRectF(0, 0, 200, 20), 10 },
        { QRectF(0, 0, 20, 20), 10 },
        { QRectF(5, 5, 40, 300), 16 },
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(MessengerBubbleShape::cornerRadius(c.rect), c.r) << c.rect.width() << "x" << c.rect.height();
}

TEST(BubbleShapeTest, WithoutTailTheOutlineIsTheWholeRoundedRectangle)
{
    // Without a tail the direction must make no difference, so both values face the same
    // expectations.
    for (bool outgoing : { false, true }) {
        const QPainterPath path = MessengerBubbleShape { outgoing, false }.path(QRectF(0, 0, 200, 40));
        const QRectF bounds = path.boundingRect();
        EXPECT_DOUBLE_EQ(bounds.left(), 0);
        EXPECT_DOUBLE_EQ(bounds.right(), 200);
        EXPECT_DOUBLE_EQ(bounds.top(), 0);
        EXPECT_DOUBLE_EQ(bounds.bottom(), 40);
        // The outline begins where the top left corner ends, at x = 16 for this height of 40.
        EXPECT_EQ(points(path).first(), QPointF(16, 0));
        // The corners are cut: the very corner lies outside, the middle inside.
        EXPECT_FALSE(path.contains(QPointF(0.5, 0.5)));
        EXPECT_FALSE(path.contains(QPointF(199.5, 39.5)));
        EXPECT_TRUE(path.contains(QPointF(100, 20)));
    }
}

// The tail takes a strip 6 wide from the rectangle, so the body ends at 200 - 6 = 194 and the tail
// starts at y = 60 - 14 = 46.
TEST(BubbleShapeTest, OutgoingTailHangsAtTheBottomRight)
{
    const QRectF rect(0, 0, 200, 60);
    const QPainterPath path = MessengerBubbleShape { true, true }.path(rect);
    const QList<QPointF> pts = points(path);
    EXPECT_TRUE(pts.contains(QPointF(200, 60))) << "tail tip at the outer bottom corner";
    EXPECT_TRUE(pts.contains(QPointF(194, 16))) << "body's right side ends at 194";
    EXPECT_TRUE(pts.contains(QPointF(194, 46))) << "tail leaves the side 14 above the bottom";
    EXPECT_TRUE(pts.contains(QPointF(182, 58)));
    EXPECT_NEAR(path.boundingRect().bottom(), 60.25, 0.01) << "the tail bulges a quarter point below";
    EXPECT_TRUE(path.contains(QPointF(2, 30)));
    // This position is in the strip beside the body but above the tail, so it must stay outside.
    EXPECT_FALSE(path.contains(QPointF(198, 30)));
}

TEST(BubbleShapeTest, IncomingTailIsTheMirrorImage)
{
    const QRectF rect(0, 0, 200, 60);
    const QPainterPath in = MessengerBubbleShape { false, true }.path(rect);
    const QPainterPath out = MessengerBubbleShape { true, true }.path(rect);
    EXPECT_TRUE(points(in).contains(QPointF(0, 60)));
    EXPECT_TRUE(points(in).contains(QPointF(6, 16)));
    QTransform mirror;
    // Qt applies the scaling to a point before the translation, so x becomes 200 - x: the body
    // corner at 194 moves to 6. In the reverse order the result would lie at negative x.
    mirror.translate(200, 0);
    mirror.scale(-1, 1);
    const QPainterPath mirrored = mirror.map(out);
    // Comparing sample positions leaves the drawing order of the two paths free. They cover the
    // tail, the body and the empty strip.
    for (const QPointF& p : { QPointF(3, 58), QPointF(100, 59), QPointF(7, 30), QPointF(1, 30), QPointF(198, 2) })
        EXPECT_EQ(in.contains(p), mirrored.contains(p)) << p.x() << "," << p.y();
}

// The tail distances do not shrink with the rectangle: for a height of 10 the tail starts at 10 -
// 14 = -4, above the top edge.
TEST(BubbleShapeTest, TinyRectanglesUseTheSamePoints)
{
    const QList<QPointF> pts = points(MessengerBubbleShape { true, true }.path(QRectF(0, 0, 20, 10)));
    EXPECT_TRUE(pts.contains(QPointF(14, -4))) << "the 14-point rise is kept even above the top";
    EXPECT_TRUE(pts.contains(QPointF(20, 10)));
}

// The ideal width is raised to at least 96, then limited by the proposal and by 440. The container
// outranks the minimum, so a proposal of 80 gives 80.
TEST(BubbleWidthLayoutTest, OfferedWidthTable)
{
    struct Case { std::optional<qreal> proposed; qreal ideal; qreal offered; };
    const Case cases[] = {
        { 1000, 2000, 440 },         // capped at 440
        { std::nullopt, 2000, 440 }, // no proposal: also 440
        { 1000, 10, 96 },            // one character: at least 96
        { 80, 10, 80 },              // the container offers less
        { 300, 150, 150 },           // a short message stays narrow
        { 300, 1000, 300 },
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(ChatBubbleWidthLayout::offeredWidth(c.proposed, c.ideal), c.offered)
            << c.proposed.value_or(-1) << " " << c.ideal;
}

TEST(BubbleWidthLayoutTest, MeasuresTheChildTwiceAndTakesItsSize)
{
    QList<std::optional<qreal>> asked;
    // The first call has no width and yields the ideal 600, which becomes an offer of 440.
    // Answering 2 less than offered shows that the result is the child's second size, 438 by 77,
    // and not the offer itself.
    const QSizeF size = ChatBubbleWidthLayout::sizeThatFits(1000, [&](std::optional<qreal> w) {
        asked.append(w);
        return w ? QSizeF(*w - 2, 77) : QSizeF(600, 20);
    });
    ASSERT_EQ(asked.size(), 2);
    EXPECT_FALSE(asked[0].has_value());
    EXPECT_EQ(asked[1].value_or(0), 440);
    EXPECT_EQ(size, QSizeF(438, 77));
    // Without a measuring function the size is zero.
    EXPECT_EQ(ChatBubbleWidthLayout::sizeThatFits(100, {}), QSizeF(0, 0));
}
