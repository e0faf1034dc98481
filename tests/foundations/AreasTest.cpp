/*
 * Checks GPolygon and the GBounds box it exposes, mostly with tables of hand-worked points. Micro
 * turns degree pairs into the integer vertices a polygon is built from, while At makes the
 * degree-based point that both Contains methods take. The first test asks the polygon, the second
 * asks its box for the four sides and its own corners, and the last reads a vertex back through
 * Points.
 */
#include "foundations/unAreas.h"

#include <gtest/gtest.h>

#include <vector>

namespace norvex {
namespace {

// Vertices in degrees (latitude, longitude) to microdegrees.
std::vector<GPontoMicrograus> Micro(std::initializer_list<std::pair<double, double>> degrees) {
  std::vector<GPontoMicrograus> points;
  // The casts drop any fraction instead of rounding, so a product just short of a whole number
  // would lose a microdegree. The whole degrees used here convert exactly: -50 gives -50000000.
  for (const auto& [lat, lng] : degrees)
    points.push_back({static_cast<int32_t>(lat * 1000000), static_cast<int32_t>(lng * 1000000)});
  return points;
}

GLatLng At(double lat, double lng) { return GLatLng{lat, lng, 0, 0, ""}; }

TEST(AreasTest, PolygonContains) {
  const std::vector<GPontoMicrograus> square = Micro({{-20, -50}, {-20, -40}, {-10, -40}, {-10, -50}});
  const std::vector<GPontoMicrograus> onEquator = Micro({{0, 0}, {0, 10}, {10, 10}, {10, 0}});
  // A concave "U": the notch between longitudes 2 and 8 above latitude 2.
  const std::vector<GPontoMicrograus> u = Micro({{0, 0}, {10, 0}, {10, 2}, {2, 2}, {2, 8}, {10, 8}, {10, 10}, {0, 10}});
  struct Case {
    const char* name;
    const std::vector<GPontoMicrograus>& polygon;
    GLatLng point;
    bool inside;
  };
  const std::vector<GPontoMicrograus> none;
  const std::vector<GPontoMicrograus> one = Micro({{-15, -45}});
  const std::vector<GPontoMicrograus> two = Micro({{-20, -50}, {-10, -40}});
  // Borders are half open: the square runs from -50 to -40 and from -20 to -10, and its east and
  // north edges count as inside, its west and south edges as outside. One or two points enclose
  // nothing, not even a point lying on them.
  const Case cases[] = {
      {"inside", square, At(-15, -45), true},
      {"east of it", square, At(-15, -35), false},
      {"north of it", square, At(-5, -45), false},
      {"corner of the box", square, At(-20, -50), false},
      // On a border the box holds the point and the crossing rule decides.
      {"east border", square, At(-15, -40), true},
      {"north border", square, At(-10, -45), true},
      {"west border", square, At(-15, -50), false},
      {"south border", square, At(-20, -45), false},
      {"latitude-0 zone, middle", onEquator, At(5, 5), true},
      {"latitude-0 zone, near the equator", onEquator, At(0.5, 9.5), true},
      {"latitude-0 zone, outside", onEquator, At(-0.5, 5), false},
      {"concave, in the notch", u, At(6, 5), false},
      {"concave, in an arm", u, At(6, 1), true},
      {"concave, in the base", u, At(1, 5), true},
      {"no points", none, At(0, 0), false},
      {"one point, on it", one, At(-15, -45), false},
      {"two points, on the segment", two, At(-15, -45), false},
  };
  for (const Case& c : cases) {
    const GPolygon polygon(c.polygon, "");
    EXPECT_EQ(polygon.Contains(c.point), c.inside) << c.name;
  }
}

TEST(AreasTest, BoundsHoldEveryPoint) {
  struct Case {
    const char* name;
    std::vector<GPontoMicrograus> points;
    // An empty box reports 0 on all four sides, just like the box of a single point at the origin.
    // Vazio and Contains tell them apart: (0, 0) lies in the second but not in the first.
    bool empty;
    double north, south, east, west;
  };
  const Case cases[] = {
      {"no point", {}, true, 0, 0, 0, 0},
      {"square", Micro({{-20, -50}, {-20, -40}, {-10, -40}, {-10, -50}}), false, -10, -20, -40, -50},
      {"first vertices on latitude 0", Micro({{0, 0}, {0, 10}, {10, 10}, {10, 0}}), false, 10, 0, 10, 0},
      {"single point at the origin", Micro({{0, 0}}), false, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    const GPolygon polygon(c.points, "");
    const GBounds& box = polygon.Bounds();
    EXPECT_EQ(box.Vazio(), c.empty) << c.name;
    EXPECT_DOUBLE_EQ(box.NorthLat(), c.north) << c.name;
    EXPECT_DOUBLE_EQ(box.SouthLat(), c.south) << c.name;
    EXPECT_DOUBLE_EQ(box.EastLng(), c.east) << c.name;
    EXPECT_DOUBLE_EQ(box.WestLng(), c.west) << c.name;
    // The box holds its own corners and, when empty, nothing at all.
    EXPECT_EQ(box.Contains(At(c.north, c.east)), !c.empty) << c.name;
    EXPECT_EQ(box.Contains(At(c.south, c.west)), !c.empty) << c.name;
  }
}

TEST(AreasTest, PointsKeepMicrodegreePrecision) {
  // The integers go in directly, so Micro's truncation plays no part in the result.
  const GPolygon polygon({{-23550520, -46633309}}, "");
  ASSERT_EQ(polygon.Points().Count(), 1);
  EXPECT_DOUBLE_EQ(polygon.Points().Get(0).Lat, -23.550520);
  EXPECT_DOUBLE_EQ(polygon.Points().Get(0).Lng, -46.633309);
}

}  // namespace
}  // namespace norvex
