#pragma once

// Plane geometry on latitude and longitude in degrees: a point, a point
// array, a bounding box and a polygon with a point-in-polygon test.
#include <cstdint>
#include <string>
#include <vector>

namespace norvex {

struct GLatLng {
  double Lat = 0;  // degrees
  double Lng = 0;  // degrees
  // Carried along with the point, never read.
  double Valor1 = 0;
  double Valor2 = 0;
  std::string Rotulo;
};

class GArrayLatLng {
 public:
  // Appends one point and returns its index.
  int32_t Add(const std::string& Rotulo, double Lat, double Lng, double Valor1, double Valor2);
  // A copy of point i (0 <= i < Count).
  GLatLng Get(int32_t i) const;
  int32_t Count() const { return static_cast<int32_t>(points_.size()); }
  const GLatLng& operator[](int32_t i) const { return points_[static_cast<size_t>(i)]; }

 private:
  std::vector<GLatLng> points_;
};

// The smallest box that holds every point it was extended with; a box that
// holds no point yet contains nothing.
class GBounds {
 public:
  void Extend(const GLatLng& P);
  // Borders included on all four sides.
  bool Contains(const GLatLng& P) const;
  bool Vazio() const { return vazio_; }

  const GLatLng& NorthEast() const { return northEast_; }
  const GLatLng& SouthWest() const { return southWest_; }
  double NorthLat() const { return northEast_.Lat; }
  double EastLng() const { return northEast_.Lng; }
  double SouthLat() const { return southWest_.Lat; }
  double WestLng() const { return southWest_.Lng; }

 private:
  GLatLng northEast_;
  GLatLng southWest_;
  bool vazio_ = true;
};

// A vertex in microdegrees, as the contracts carry positions.
struct GPontoMicrograus {
  int32_t Latitude = 0;
  int32_t Longitude = 0;
};

class GPolygon {
 public:
  // The vertices in order (degrees := microdegrees / 1,000,000), the closing
  // edge from the last back to the first implied.
  GPolygon(const std::vector<GPontoMicrograus>& Pontos, const std::string& Nome);

  // Inside by the crossing rule, tested only within the box. A polygon of
  // fewer than two points contains nothing.
  bool Contains(const GLatLng& P) const;

  const GArrayLatLng& Points() const { return points_; }
  const GBounds& Bounds() const { return bounds_; }
  const std::string& Nome() const { return nome_; }

 private:
  GArrayLatLng points_;
  GBounds bounds_;
  std::string nome_;
};

}  // namespace norvex
