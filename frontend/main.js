document.location.href = "/quillark/www/index.html";
