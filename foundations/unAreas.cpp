/*
 * Turns microdegree vertices into a polygon in degrees and tells whether a point lies inside it.
 * The constructor fills the point array and then grows the box over it, and a look-up asks that
 * box before it walks the edges.
 */
#include "foundations/unAreas.h"

namespace norvex {

int32_t GArrayLatLng::Add(const std::string& Rotulo, double Lat, double Lng, double Valor1, double Valor2) {
  points_.push_back(GLatLng{Lat, Lng, Valor1, Valor2, Rotulo});
  return Count() - 1;
}

// A negative or too large index raises std::out_of_range here, while operator[] does not check.
GLatLng GArrayLatLng::Get(int32_t i) const { return points_.at(static_cast<size_t>(i)); }

void GBounds::Extend(const GLatLng& P) {
  // Emptiness is its own state: a first point at latitude 0 is a point like
  // any other and must not leave the box open for the next one to reset.
  if (vazio_) {
    northEast_ = P;
    southWest_ = P;
    vazio_ = false;
    return;
  }
  // Each side moves separately, so a corner may combine two points.
  if (P.Lat > northEast_.Lat) northEast_.Lat = P.Lat;
  if (P.Lat < southWest_.Lat) southWest_.Lat = P.Lat;
  if (P.Lng > northEast_.Lng) northEast_.Lng = P.Lng;
  if (P.Lng < southWest_.Lng) southWest_.Lng = P.Lng;
}

bool GBounds::Contains(const GLatLng& P) const {
  return !vazio_ && P.Lat >= southWest_.Lat && P.Lat <= northEast_.Lat && P.Lng >= southWest_.Lng &&
         P.Lng <= northEast_.Lng;
}

GPolygon::GPolygon(const std::vector<GPontoMicrograus>& Pontos, const std::string& Nome) : nome_(Nome) {
  for (const GPontoMicrograus& p : Pontos) points_.Add("", p.Latitude / 1000000.0, p.Longitude / 1000000.0, 0, 0);
  for (int32_t i = 0; i < points_.Count(); ++i) bounds_.Extend(points_[i]);
}

bool GPolygon::Contains(const GLatLng& P) const {
  if (!bounds_.Contains(P)) return false;
  const double y = P.Lat;
  const double x = P.Lng;
  const int32_t count = points_.Count();
  bool inside = false;
  for (int32_t j = 0; j < count; ++j) {
    const int32_t i = j + 1 < count ? j + 1 : 0;
    const GLatLng& a = points_[j];
    const GLatLng& b = points_[i];
    // Half-open, so a vertex level with the point counts once: at y = 5, edge 0 to 5 counts and 5
    // to 10 does not. Horizontal edges never reach the division below.
    if ((a.Lat < y && b.Lat >= y) || (b.Lat < y && a.Lat >= y)) {
      const long double xc = static_cast<long double>(a.Lng) +
                             (static_cast<long double>(y) - a.Lat) / (static_cast<long double>(b.Lat) - a.Lat) *
                                 (static_cast<long double>(b.Lng) - a.Lng);
      // Only crossings at a smaller longitude toggle: for x = 5 between edges at 0 and 10, one
      // does, hence inside.
      if (xc < x) inside = !inside;
    }
  }
  return inside;
}

}  // namespace norvex
