#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "geometry.h"

using vorns_core::geometry::Affine2;
using vorns_core::geometry::Homography;

TEST(Affine2, ThenAppliesSelfFirst) {
    Affine2 translate{1, 0, 1, 0, 1, 0};
    Affine2 scale{2, 0, 0, 0, 1, 0};
    auto [x1, y1] = translate.then(scale).apply(0, 0);
    EXPECT_EQ(x1, 2.0);
    EXPECT_EQ(y1, 0.0);
    auto [x2, y2] = scale.then(translate).apply(0, 0);
    EXPECT_EQ(x2, 1.0);
    EXPECT_EQ(y2, 0.0);

    // A general pair against the matrix product worked by hand.
    Affine2 a{1, 2, 3, 4, 5, 6}, b{7, 8, 9, 10, 11, 12};
    Affine2 r = a.then(b);
    EXPECT_EQ(r, (Affine2{7 * 1 + 8 * 4, 7 * 2 + 8 * 5, 7 * 3 + 8 * 6 + 9, 10 * 1 + 11 * 4,
                          10 * 2 + 11 * 5, 10 * 3 + 11 * 6 + 12}));
}

TEST(Homography, InverseSingularCases) {
    // Diagonal matrices have determinant equal to the product of the diagonal.
    Homography tiny{1e-16, 0, 0, 0, 1, 0, 0, 0, 1};
    EXPECT_FALSE(tiny.inverse().has_value());
    Homography edge{1e-15, 0, 0, 0, 1, 0, 0, 0, 1};
    ASSERT_TRUE(edge.inverse().has_value());
    EXPECT_EQ(edge.inverse()->h00, 1.0 / 1e-15);

    double inf = std::numeric_limits<double>::infinity();
    double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE((Homography{inf, 0, 0, 0, 1, 0, 0, 0, 1}).inverse().has_value());
    EXPECT_FALSE((Homography{nan, 0, 0, 0, 1, 0, 0, 0, 1}).inverse().has_value());
}

TEST(Homography, InverseIsAdjugateOverDeterminant) {
    Homography h{2, 1, 3, 0, 1, 4, 1, 0, 2};
    // det = 2*(1*2-4*0) + 1*(4*1-0*2) + 3*(0*0-1*1) = 4 + 4 - 3 = 5
    auto inv = h.inverse();
    ASSERT_TRUE(inv.has_value());
    EXPECT_EQ(inv->h00, 2.0 / 5);   // h11 h22 - h12 h21
    EXPECT_EQ(inv->h01, -2.0 / 5);  // h02 h21 - h01 h22
    EXPECT_EQ(inv->h02, 1.0 / 5);   // h01 h12 - h02 h11
    EXPECT_EQ(inv->h10, 4.0 / 5);   // h12 h20 - h10 h22
    EXPECT_EQ(inv->h11, 1.0 / 5);   // h00 h22 - h02 h20
    EXPECT_EQ(inv->h12, -8.0 / 5);  // h02 h10 - h00 h12
    EXPECT_EQ(inv->h20, -1.0 / 5);  // h10 h21 - h11 h20
    EXPECT_EQ(inv->h21, 1.0 / 5);   // h01 h20 - h00 h21
    EXPECT_EQ(inv->h22, 2.0 / 5);   // h00 h11 - h01 h10
}

TEST(Homography, FromQuad) {
    std::array<Homography::Point, 4> square{{{0, 0}, {1, 0}, {1, 1}, {0, 1}}};
    auto id = Homography::from_quad(square, square);
    ASSERT_TRUE(id.has_value());
    EXPECT_EQ(*id, Homography{});

    std::array<Homography::Point, 4> line{{{0, 0}, {1, 1}, {2, 2}, {3, 3}}};
    EXPECT_FALSE(Homography::from_quad(line, square).has_value());

    // A translation by (2, 3) and scale 2 is recovered and maps the corners.
    std::array<Homography::Point, 4> dst{{{2, 3}, {4, 3}, {4, 5}, {2, 5}}};
    auto h = Homography::from_quad(square, dst);
    ASSERT_TRUE(h.has_value());
    for (int k = 0; k < 4; ++k) {
        double x = square[k][0], y = square[k][1];
        double w = h->h20 * x + h->h21 * y + h->h22;
        EXPECT_NEAR((h->h00 * x + h->h01 * y + h->h02) / w, dst[k][0], 1e-12);
        EXPECT_NEAR((h->h10 * x + h->h11 * y + h->h12) / w, dst[k][1], 1e-12);
    }
    EXPECT_EQ(h->h22, 1.0);

    // A true projective quad.
    std::array<Homography::Point, 4> src{{{0, 0}, {100, 0}, {100, 80}, {0, 80}}};
    std::array<Homography::Point, 4> quad{{{5, 3}, {96, 8}, {90, 77}, {2, 70}}};
    auto p = Homography::from_quad(src, quad);
    ASSERT_TRUE(p.has_value());
    for (int k = 0; k < 4; ++k) {
        double x = src[k][0], y = src[k][1];
        double w = p->h20 * x + p->h21 * y + p->h22;
        EXPECT_NEAR((p->h00 * x + p->h01 * y + p->h02) / w, quad[k][0], 1e-9);
        EXPECT_NEAR((p->h10 * x + p->h11 * y + p->h12) / w, quad[k][1], 1e-9);
    }
}

TEST(Homography, FromQuadPivotTiesTakeTheLaterRow) {
    // Source points symmetric about the origin make column 0 hold +1 and -1
    // of equal magnitude; both orders must solve the same system exactly.
    std::array<Homography::Point, 4> src{{{-1, -1}, {1, -1}, {1, 1}, {-1, 1}}};
    std::array<Homography::Point, 4> dst{{{-2, -2}, {2, -2}, {2, 2}, {-2, 2}}};
    auto h = Homography::from_quad(src, dst);
    ASSERT_TRUE(h.has_value());
    EXPECT_NEAR(h->h00, 2.0, 1e-15);
    EXPECT_NEAR(h->h11, 2.0, 1e-15);
    EXPECT_NEAR(h->h02, 0.0, 1e-15);
    EXPECT_NEAR(h->h20, 0.0, 1e-15);
}
