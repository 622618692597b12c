// Vertex tables: one block per clump with the eight bounding-box corners
// followed by the vertices, each keeping the list of polygons that use it.
#pragma once

#include <cstdint>

#include "qddevice.h"

struct QdVertexTable {
    QdClump* owner;
    std::int32_t capacity; // records, corners included
    std::int32_t count;    // records in use, corners included
    std::int32_t owed;     // some record may carry QD_VERTEX_*_OWED marks
    // Its clump is being built: polygons go on the vertex lists, and the
    // vertices are derived, when the outermost block ends.
    std::int32_t linksPending;
    QdVertexRecord records[];
};

inline constexpr int kQdBoxCorners = 8;
inline constexpr int kQdDefaultVertexCount = 16;
inline constexpr std::uint16_t kQdPooledVertexPolygons = 6;
// A vertex's polygon list counts in 16 bits.
inline constexpr int kQdMostVertexPolygons = 0xFFFF;

// Capacity for `vertices` (16 when <= 0) plus the corners; error 3. Records
// past the count are not cleared (a long table is written once, not twice):
// whatever raises the count writes each new record whole first.
QdVertexTable* _qdCreateVertexTable(int vertices);
// Only an unowned table is destroyed.
void _qdDestroyVertexTable(QdVertexTable* table);
inline int _qdVertexCount(const QdVertexTable* table) { return table->count - kQdBoxCorners; }
// API indices: 1-based vertices, -7 .. 0 the corners.
inline QdVertexRecord* _qdGetVertexByIndex(QdVertexTable* table, int index) { return &table->records[index + 7]; }
inline int _qdGetVertexIndex(const QdVertexTable* table, const QdVertexRecord* vertex)
{
    return static_cast<int>(vertex - table->records) - 7;
}
// Makes room for `extra` more vertices, moving the table when it must (the
// owner's polygons are re-pointed and `table` follows); false with error 3.
bool _qdReserveVertices(QdVertexTable*& table, int extra);
// The new vertex's API index, 0 on failure.
int _qdAddVertexToTable(QdVertexTable*& table, float x, float y, float z);
// Appends positions, u/v, flags and explicit normals of `from`; the API index
// of the first appended vertex minus one, or -1 when there is no room.
int _qdAppendVertexTable(QdVertexTable* to, const QdVertexTable* from);

// The polygon joins the list of the vertex at its side `side` (appended) or
// leaves it (its first entry there goes and the last entry takes its place).
// Either leaves the vertex's normal and averages owed; the polygon must have
// its owner.
bool _qdAddPolygonToVertex(QdPolygonRecord* polygon, int side);
void _qdRemovePolygonFromVertex(QdPolygonRecord* polygon, int side);
// The normal over the polygon list in list order, now; clears the owed mark.
void _qdComputeVertexNormal(QdVertexRecord* vertex);

// Owed values are derived when they are read, from the list and the
// polygons as they stand then. That is what deriving them at the change
// gives as long as whoever changes a polygon's normal or material settles
// the vertices first or owes them again after.
void _qdOweVertex(QdVertexTable* table, QdVertexRecord* vertex, std::uint8_t marks);
// Derives the owed values among `marks`.
void _qdSettleVertex(QdVertexRecord* vertex, std::uint8_t marks = QD_VERTEX_OWED);
void _qdSettlePolygonVertices(const QdPolygonRecord* polygon, std::uint8_t marks = QD_VERTEX_OWED);
// Every record of the table, box corners included (polygons may use them).
void _qdSettleVertices(QdVertexTable* table);

void _qdResetBox(QdVertexTable* table);
void _qdGrowBox(QdVertexTable* table, const QdVector& point);

bool _qdInitVertexTables();
void _qdReleaseVertexTables();
