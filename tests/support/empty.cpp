// Keeps the support library non-empty before the first fixture lands.
namespace zt::testsupport {
int kSupportAnchor = 0;
}
