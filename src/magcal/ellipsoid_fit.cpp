// The fits, on points moved to their mean and scaled to unit spread so that the normal
// equations stay well conditioned whatever the field's size and offset.
#include "magcal/ellipsoid_fit.h"

#include <Eigen/Dense>
#include <Eigen/Eigenvalues>
#include <algorithm>
#include <cmath>

namespace tolvane::magcal {
namespace {

// Below this spread the points are taken as one point (gauss, a tenth of a raw count).
constexpr double kSameSpreadGauss = 1.5e-4;
// Relative size of a normal matrix's smallest singular value below which it is singular.
constexpr double kSingular = 1e-10;

struct Normalised {
  Eigen::Vector3d mean;
  double scale = 1.0;  // points = mean + scale * unit
  std::vector<Eigen::Vector3d> unit;
};

Normalised Normalise(std::span<const Eigen::Vector3d> points) {
  Normalised n;
  n.mean = Eigen::Vector3d::Zero();
  for (const auto& p : points) n.mean += p;
  n.mean /= static_cast<double>(points.size());
  double sum2 = 0.0;
  for (const auto& p : points) sum2 += (p - n.mean).squaredNorm();
  n.scale = std::sqrt(sum2 / static_cast<double>(points.size()));
  n.unit.reserve(points.size());
  const double inv = n.scale > 0.0 ? 1.0 / n.scale : 0.0;
  for (const auto& p : points) n.unit.push_back((p - n.mean) * inv);
  return n;
}

bool Singular(const Eigen::MatrixXd& m) {
  Eigen::JacobiSVD<Eigen::MatrixXd> svd(m);
  const auto& s = svd.singularValues();
  return s(0) <= 0.0 || s(s.size() - 1) / s(0) < kSingular;
}

FitResult Refuse(std::string why) {
  FitResult r;
  r.error = std::move(why);
  return r;
}

FitResult FitSphere(const Normalised& n) {
  // |x|^2 = 2 c.x + k, with k = r^2 - |c|^2: linear in (c, k).
  Eigen::Matrix4d ata = Eigen::Matrix4d::Zero();
  Eigen::Vector4d atb = Eigen::Vector4d::Zero();
  for (const auto& u : n.unit) {
    const Eigen::Vector4d row(2.0 * u.x(), 2.0 * u.y(), 2.0 * u.z(), 1.0);
    ata.noalias() += row * row.transpose();
    atb += row * u.squaredNorm();
  }
  if (Singular(ata))
    return Refuse(
        "the points lie on a plane or a line: turn the module "
        "through more directions");
  const Eigen::Vector4d sol = ata.ldlt().solve(atb);
  const Eigen::Vector3d centre = sol.head<3>();
  const double r2 = sol(3) + centre.squaredNorm();
  if (!(r2 > 0.0) || !std::isfinite(r2)) return Refuse("no sphere fits the points");
  FitResult r;
  r.ok = true;
  r.calibration.model = FitModel::Sphere;
  r.calibration.offset = n.mean + n.scale * centre;
  r.calibration.correction = Eigen::Matrix3d::Identity();
  r.calibration.field = n.scale * std::sqrt(r2);
  return r;
}

FitResult FitEllipsoid(const Normalised& n) {
  // The quadric a x2 + b y2 + c z2 + 2f yz + 2g xz + 2h xy + 2p x + 2q y + 2r z + d = 0, with
  // the constraint 4J - I^2 = 1 (k = 4) that makes it an ellipsoid: a generalised eigenproblem
  // on the quadratic terms once the linear ones are eliminated.
  Eigen::Matrix<double, 10, 10> s = Eigen::Matrix<double, 10, 10>::Zero();
  for (const auto& u : n.unit) {
    const double x = u.x(), y = u.y(), z = u.z();
    Eigen::Matrix<double, 10, 1> row;
    row << x * x, y * y, z * z, 2 * y * z, 2 * x * z, 2 * x * y, 2 * x, 2 * y, 2 * z, 1.0;
    s.selfadjointView<Eigen::Lower>().rankUpdate(row);
  }
  s = s.selfadjointView<Eigen::Lower>();
  const Eigen::Matrix<double, 6, 6> s11 = s.topLeftCorner<6, 6>();
  const Eigen::Matrix<double, 6, 4> s12 = s.topRightCorner<6, 4>();
  const Eigen::Matrix4d s22 = s.bottomRightCorner<4, 4>();
  if (Singular(s22)) {
    return Refuse("the points lie on a plane or a line: turn the module through more directions");
  }
  const Eigen::Matrix<double, 4, 6> s22InvS21 = s22.ldlt().solve(s12.transpose());
  const Eigen::Matrix<double, 6, 6> reduced = s11 - s12 * s22InvS21;
  Eigen::Matrix<double, 6, 6> c = Eigen::Matrix<double, 6, 6>::Zero();
  c.topLeftCorner<3, 3>() << -1, 1, 1, 1, -1, 1, 1, 1, -1;
  c.bottomRightCorner<3, 3>() = -4.0 * Eigen::Matrix3d::Identity();
  const Eigen::Matrix<double, 6, 6> m = c.inverse() * reduced;
  Eigen::EigenSolver<Eigen::Matrix<double, 6, 6>> eig(m);
  if (eig.info() != Eigen::Success) return Refuse("the ellipsoid fit did not converge");
  int best = -1;
  double bestValue = 0.0;
  for (int i = 0; i < 6; ++i) {
    const auto lambda = eig.eigenvalues()(i);
    if (std::abs(lambda.imag()) > 1e-9 * std::abs(lambda.real())) continue;
    if (lambda.real() > bestValue) {
      bestValue = lambda.real();
      best = i;
    }
  }
  if (best < 0) return Refuse("no ellipsoid fits the points");
  const Eigen::Matrix<double, 6, 1> v1 = eig.eigenvectors().col(best).real();
  const Eigen::Vector4d v2 = -s22InvS21 * v1;
  Eigen::Matrix3d q;
  q << v1(0), v1(5), v1(4), v1(5), v1(1), v1(3), v1(4), v1(3), v1(2);
  Eigen::Vector3d lin = v2.head<3>();
  double d = v2(3);
  Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> qe(q);
  Eigen::Vector3d ev = qe.eigenvalues();
  // The eigenvector's sign is free: an ellipsoid has all three of one sign.
  if (ev.maxCoeff() < 0.0) {
    q = -q;
    ev = -ev;
    lin = -lin;
    d = -d;
  }
  if (ev.minCoeff() <= 1e-12 * ev.maxCoeff()) return Refuse("no ellipsoid fits the points");
  const Eigen::Vector3d centre = -q.ldlt().solve(lin);
  const double level = centre.dot(q * centre) - d;
  if (!(level > 0.0) || !std::isfinite(level)) return Refuse("no ellipsoid fits the points");
  // (x - c)' (q / level) (x - c) = 1; its square root maps the ellipsoid onto the unit sphere.
  const Eigen::Vector3d axes = ev / level;  // 1 / semi-axis^2
  const Eigen::Matrix3d root =
      qe.eigenvectors() * axes.cwiseSqrt().asDiagonal() * qe.eigenvectors().transpose();
  const double unitField = std::pow(axes.prod(), -1.0 / 6.0);  // geometric mean semi-axis
  FitResult r;
  r.ok = true;
  r.calibration.model = FitModel::Ellipsoid;
  r.calibration.offset = n.mean + n.scale * centre;
  r.calibration.correction = root * unitField;
  r.calibration.field = n.scale * unitField;
  if (!r.calibration.offset.allFinite() || !r.calibration.correction.allFinite() ||
      !std::isfinite(r.calibration.field)) {
    return Refuse("no ellipsoid fits the points");
  }
  return r;
}

}  // namespace

const char* ModelName(FitModel model) {
  switch (model) {
    case FitModel::Sphere:
      return "sphere";
    case FitModel::Ellipsoid:
      return "ellipsoid";
    case FitModel::Auto:
      break;
  }
  return "auto";
}

FitResult Fit(std::span<const Eigen::Vector3d> points, FitModel model) {
  const std::size_t need = model == FitModel::Ellipsoid ? kEllipsoidMinPoints : kSphereMinPoints;
  if (points.size() < need) {
    return Refuse("too few points: " + std::to_string(points.size()) + " kept, " +
                  std::to_string(need) + " needed");
  }
  for (const auto& p : points) {
    if (!p.allFinite()) return Refuse("a point is not a finite number");
  }
  const Normalised n = Normalise(points);
  if (n.scale < kSameSpreadGauss) {
    return Refuse("all points are the same: turn the module");
  }
  if (model == FitModel::Sphere) return FitSphere(n);
  if (model == FitModel::Ellipsoid) return FitEllipsoid(n);
  if (points.size() >= kEllipsoidMinPoints) {
    FitResult e = FitEllipsoid(n);
    if (e.ok) return e;
  }
  return FitSphere(n);
}

}  // namespace tolvane::magcal

namespace tolvane::magcal {
namespace {

constexpr int kRobustRounds = 12;

double Median(std::vector<double> v) {
  if (v.empty()) return 0.0;
  const auto mid = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
  std::nth_element(v.begin(), mid, v.end());
  return *mid;
}

std::vector<Eigen::Vector3d> Chosen(std::span<const Eigen::Vector3d> points,
                                    const std::vector<char>& rejected) {
  std::vector<Eigen::Vector3d> out;
  out.reserve(points.size());
  for (std::size_t i = 0; i < points.size(); ++i)
    if (!rejected[i]) out.push_back(points[i]);
  return out;
}

}  // namespace

double RadialResidual(const Calibration& calibration, const Eigen::Vector3d& reading) {
  return calibration.Correct(reading).norm() / calibration.field - 1.0;
}

FitResult RobustFit(std::span<const Eigen::Vector3d> points, FitModel model) {
  FitResult first = Fit(points, model);
  const std::size_t n = points.size();
  if (n < kSphereMinPoints) return first;
  for (const auto& p : points) {
    if (!p.allFinite()) return first;
  }
  // Gross outliers: a distance from the points' median far from the typical distance. Wide
  // enough for any ellipsoid and any part of the sphere; only readings far off the cloud go.
  Eigen::Vector3d centre;
  for (int a = 0; a < 3; ++a) {
    std::vector<double> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = points[i][a];
    centre[a] = Median(std::move(v));
  }
  std::vector<double> distance(n);
  for (std::size_t i = 0; i < n; ++i) distance[i] = (points[i] - centre).norm();
  const double typical = Median(distance);
  std::vector<double> spread(n);
  for (std::size_t i = 0; i < n; ++i) spread[i] = std::abs(distance[i] - typical);
  const double far = std::max(6.0 * 1.4826 * Median(spread), 0.25 * typical);
  std::vector<char> rejected(n, 0);
  for (std::size_t i = 0; i < n; ++i) rejected[i] = spread[i] > far;
  // A wild reading may spoil even the first fit: the screened points are fitted too, and win.
  // Where neither can be made, the refusal is the one for the points as given.
  FitResult fit = std::move(first);
  if (std::count(rejected.begin(), rejected.end(), 1) > 0) {
    FitResult screened = Fit(Chosen(points, rejected), model);
    if (screened.ok) fit = std::move(screened);
  }
  if (!fit.ok) return fit;
  const FitModel fixed = fit.calibration.model;  // Auto chose once; the rounds keep it
  double beyond = 0.0;
  for (int round = 0; round < kRobustRounds; ++round) {
    std::vector<double> residual(n);
    for (std::size_t i = 0; i < n; ++i)
      residual[i] = std::abs(RadialResidual(fit.calibration, points[i]));
    beyond = std::max(kRejectSigmas * 1.4826 * Median(residual), kRejectFloor);
    std::vector<char> next(n, 0);
    for (std::size_t i = 0; i < n; ++i) next[i] = !(residual[i] <= beyond);
    if (next == rejected) break;
    FitResult again = Fit(Chosen(points, next), fixed);
    if (!again.ok) break;
    rejected = std::move(next);
    fit = std::move(again);
  }
  // The set as judged under the final fit.
  for (std::size_t i = 0; i < n; ++i)
    rejected[i] = !(std::abs(RadialResidual(fit.calibration, points[i])) <= beyond);
  fit.rejectedCount = static_cast<std::size_t>(std::count(rejected.begin(), rejected.end(), 1));
  fit.rejected = std::move(rejected);
  fit.rejectBeyond = beyond;
  return fit;
}

}  // namespace tolvane::magcal
