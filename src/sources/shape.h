#pragma once

// The shape of monitor a picture is wanted for.
enum class Shape { landscape, portrait };
